#pragma once
#include <string>

#include "thelib/base/result.h"

namespace project::functions::file::command_caller {

// Commands sent by file-function scripts: no "shell." program but "shell.xattr".
Result<std::string> route(const std::string& command, const std::string& params);
// The same; logged receives the parameter text as its log lines show it,
// where a debug line shows it or the call failed (else it is left empty).
Result<std::string> route(const std::string& command, const std::string& params, std::string& logged);

}  // namespace project::functions::file::command_caller
