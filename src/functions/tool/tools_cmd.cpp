/*
 * Registers three tool actions in the command registry during static initialization: the whole
 * catalogue, one tool's path and the release server address. The first two read a copy of the
 * catalogue through read_catalogue. A catalogue lock failure therefore comes back as a failed
 * result, not as an error reply.
 */
#include "functions/tool/tools_cmd.h"

#include <algorithm>

#include "app/release_server.h"
#include "commands/registry.h"
#include "commands/utils.h"
#include "functions/tool/read.h"

namespace project::functions::tool::tools_cmd {

namespace tool_read = read;

Result<CommandResult> get_tools() {
    auto catalogue = tool_read::read_catalogue();
    if (!catalogue) return fail(catalogue.error());
    Json items = Json::object();
    std::vector<std::string> exe_names, model_names;
    for (const auto& [id, tool] : *catalogue) {
        items[id] = tool.to_json();
        // Tools of any other type still appear in items but are in neither name list.
        if (tool.func_type == "tool.exe") exe_names.push_back(id);
        else if (tool.func_type == "tool.model") model_names.push_back(id);
    }
    // The map has no stable order, so both name lists are sorted for repeatable replies.
    std::sort(exe_names.begin(), exe_names.end());
    std::sort(model_names.begin(), model_names.end());
    CommandResult result;
    result.content = Json{{"items", std::move(items)}, {"exe_names", exe_names}, {"model_names", model_names}};
    return result;
}

Result<CommandResult> get_tool_bin_path(const Json& params) {
    auto id = commands::utils::get_string_val_from_params({"tool_name", "name"}, params);
    // A request with neither key fails the call outright instead of producing an error reply.
    if (!id) return fail(id.error());
    auto catalogue = tool_read::read_catalogue();
    if (!catalogue) return fail(catalogue.error());
    CommandResult result;
    // An unknown tool still returns a successful result, carrying status "error" and a message for
    // the caller.
    if (auto it = catalogue->find(*id); it != catalogue->end()) {
        result.content = it->second.bin_path;
    } else {
        result.status = "error";
        result.message = "Tool `" + *id + "` not found.";
    }
    return result;
}

Result<CommandResult> get_release_server() {
    CommandResult result;
    result.content = app::release_server::base_address();
    return result;
}

namespace {

// get_tool_bin_path is the only one of the three actions that reads its params.
const commands::registry::Group kActions("tools_cmd", {
    {"tool_data.get_all_tools", commands::registry::no_params<get_tools>},
    {"tool_data.get_bin_path", get_tool_bin_path},
    {"tool_data.get_release_server", commands::registry::no_params<get_release_server>},
});

}  // namespace

}  // namespace project::functions::tool::tools_cmd
