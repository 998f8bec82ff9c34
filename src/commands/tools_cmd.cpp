/*
 * Serves the tool actions from a catalogue that this file does not build: provide stores a reader
 * function, and every action calls it afresh through read_catalogue. Before any reader is
 * provided, the catalogue is empty and the actions still succeed. get_tools lists the whole
 * catalogue, while get_tool_bin_path looks up one id.
 */
#include "commands/tools_cmd.h"

#include <algorithm>
#include <vector>

#include "app/release_server.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace project::commands::tools_cmd {

namespace {

// Constant-initialised, so a reader handed in during static initialisation stays.
ReadCatalogue g_read = nullptr;

// Without a catalogue built in, there are no tools.
Result<Catalogue> read_catalogue() {
    if (!g_read) return Catalogue{};
    return g_read();
}

}  // namespace

// Each call replaces the stored reader; the result is always true.
bool provide(ReadCatalogue read) {
    g_read = read;
    return true;
}

Result<CommandResult> get_tools() {
    auto catalogue = TRY(read_catalogue());
    Json items = Json::object();
    std::vector<std::string> exe_names, model_names;
    // The catalogue is this call's own result, so moving each record out leaves nothing shared. A
    // tool whose type is neither "tool.exe" nor "tool.model" is listed in items but in neither
    // name list.
    for (auto& [id, tool] : catalogue) {
        if (tool.func_type == "tool.exe") exe_names.push_back(id);
        else if (tool.func_type == "tool.model") model_names.push_back(id);
        items[id] = std::move(tool.record);
    }
    std::sort(exe_names.begin(), exe_names.end());
    std::sort(model_names.begin(), model_names.end());
    CommandResult result;
    result.content = Json{{"items", std::move(items)}, {"exe_names", exe_names}, {"model_names", model_names}};
    return result;
}

Result<CommandResult> get_tool_bin_path(const Json& params) {
    auto id = TRY(utils::get_string_val_from_params({"tool_name", "name"}, params));
    auto catalogue = TRY(read_catalogue());
    CommandResult result;
    // An unknown tool is still a successful result, marked "error" only in the reply.
    if (auto it = catalogue.find(id); it != catalogue.end()) {
        result.content = it->second.bin_path;
    } else {
        result.status = "error";
        result.message = "Tool `" + id + "` not found.";
    }
    return result;
}

Result<CommandResult> get_release_server() {
    CommandResult result;
    result.content = app::release_server::base_address();
    return result;
}

Result<CommandResult> model_tool_mock_command_execution(const std::string&, const Json& params) {
    const Json* args = utils::find_param(params, "arguments");
    CommandResult result;
    if (!args || !args->is_array() || args->empty()) {
        result.status = "error";
        result.message = "No arguments provided.";
        return result;
    }
    const Json& first = args->front();
    // Only the first argument is checked; a non-text first argument leaves the content null.
    const std::string arg = first.is_string() ? first.get<std::string>() : "";
    if (arg == "--version" || arg == "-v") result.content = "is_exists";
    return result;
}

namespace {

// The no-params wrapper lets handlers that take no parameters sit in the same table as the others.
const registry::Group kActions("tools_cmd", {
    {"tool_data.get_all_tools", registry::no_params<get_tools>},
    {"tool_data.get_bin_path", get_tool_bin_path},
    {"tool_data.get_release_server", registry::no_params<get_release_server>},
});

}  // namespace

}  // namespace project::commands::tools_cmd
