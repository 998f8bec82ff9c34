#pragma once
#include <string>
#include <string_view>

#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::command_router {

using structures::CommandResult;
using thelib::json::Json;

// Runs the handler that the action name selects, on the calling thread.
Result<CommandResult> route(const std::string& command, const Json& params);

// "Unknown command: {}": the answer to a name nothing claims, and of handlers
// not built into this program.
std::unexpected<std::string> unknown_command(std::string_view command);

// The program a "shell." action names: the action without any "shell.".
std::string program_name(std::string_view action);

}  // namespace project::commands::command_router
