#pragma once
#include <string>
#include <string_view>

#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::command_router {

using structures::CommandResult;
using thelib::json::Json;

// Runs the handler that the action name selects in the registry, on the
// calling thread. The action route's built-ins are not reached from here.
Result<CommandResult> route(const std::string& command, const Json& params);
// The action route's call: a built-in answers its own value, any other row
// its CommandResult's JSON form.
Result<Json> answer(const std::string& action, const Json& params);

// "Unknown command: {}": the answer to a name nothing claims, and of handlers
// not built into this program.
std::unexpected<std::string> unknown_command(std::string_view command);

// The program a "shell." action names: the action without any "shell.".
std::string program_name(std::string_view action);

}  // namespace project::commands::command_router
