#pragma once
#include <string>

#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::functions::tool::tools_cmd {

using commands::structures::CommandResult;
using thelib::json::Json;

// {"items", "exe_names", "model_names"} of the whole catalogue.
Result<CommandResult> get_tools();
// The program or model path of "tool_name" (else "name"); an unknown tool is an "error" reply.
Result<CommandResult> get_tool_bin_path(const Json& params);
// The release server's base address, where tool workers download from.
Result<CommandResult> get_release_server();

}  // namespace project::functions::tool::tools_cmd
