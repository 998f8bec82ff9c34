#pragma once
#include "commands/structures.h"
#include "thelib/result.h"

namespace project::commands::tools_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> get_tools(const Json& params);
Result<CommandResult> get_tool_bin_path(const Json& params);

}  // namespace project::commands::tools_cmd
