#pragma once
// The tool actions. The catalogue sits above the handlers, so it hands its
// reader down during static initialisation.
#include <string>
#include <unordered_map>

#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::tools_cmd {

using structures::CommandResult;
using thelib::json::Json;

// One tool as the actions see it.
struct ToolEntry {
    std::string func_type;  // "tool.exe" | "tool.model"
    std::string bin_path;
    Json record;  // the tool's JSON form, as "tool_data.get_all_tools" lists it
};
using Catalogue = std::unordered_map<std::string, ToolEntry>;
using ReadCatalogue = Result<Catalogue> (*)();

// Called by the catalogue (and by tests that stand in for it).
bool provide(ReadCatalogue read);

// {"items", "exe_names", "model_names"} of the whole catalogue.
Result<CommandResult> get_tools();
// The program or model path of "tool_name" (else "name"); an unknown tool is an "error" reply.
Result<CommandResult> get_tool_bin_path(const Json& params);
// The release server's base address, where tool workers download from.
Result<CommandResult> get_release_server();
// A model tool runs nothing: a version probe answers "is_exists", anything else null.
Result<CommandResult> model_tool_mock_command_execution(const std::string& bin_path, const Json& params);

}  // namespace project::commands::tools_cmd
