#pragma once
#include <string>

#include "thelib/base/result.h"

namespace project::config::caller {

// "config_call": scope "ui" | "file_function", action get | set | get_all | set_all.
Result<std::string> route(const std::string& scope, const std::string& action, const std::string& params);
// Loads both settings documents; never fails.
void load_user_config();

}  // namespace project::config::caller
