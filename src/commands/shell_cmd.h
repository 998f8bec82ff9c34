#pragma once
#include <string>

#include "commands/structures.h"
#include "thelib/result.h"

namespace project::commands::shell_cmd {

using structures::CommandResult;
using thelib::json::Json;

// Runs the installed program with the arguments the parameters hold.
Result<CommandResult> execute(const std::string& program, const Json& params);

}  // namespace project::commands::shell_cmd
