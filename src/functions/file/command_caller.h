#pragma once
#include <string>

#include "thelib/base/result.h"

namespace project::functions::file::command_caller {

// Commands sent by file-function scripts: no "shell." program but "shell.xattr".
Result<std::string> route(const std::string& command, const std::string& params);

}  // namespace project::functions::file::command_caller
