#pragma once
#include <string>

#include "thelib/json.h"
#include "thelib/result.h"

namespace project::app::actions {

// Answers the built-in actions, routes the rest to the command router.
Result<thelib::json::Json> route(const std::string& action, const std::string& params);

}  // namespace project::app::actions
