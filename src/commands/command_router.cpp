#include "commands/command_router.h"

#include "commands/registry.h"
#include "commands/shell_cmd.h"
#include "commands/utils.h"
#include "thelib/proc/tool_lookup.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::commands::command_router {

namespace {

constexpr std::string_view kTarget = "project::commands::command_router";

// A model tool runs nothing: a version probe answers "is_exists", anything else null.
Result<CommandResult> model_tool_mock_command_execution(const std::string&, const Json& params) {
    const Json* args = commands::utils::find_param(params, "arguments");
    CommandResult result;
    if (!args || !args->is_array() || args->empty()) {
        result.status = "error";
        result.message = "No arguments provided.";
        return result;
    }
    const Json& first = args->front();
    const std::string arg = first.is_string() ? first.get<std::string>() : "";
    if (arg == "--version" || arg == "-v") result.content = "is_exists";
    return result;
}

// An installed tool: its program runs with the parameters; a model tool runs nothing.
Result<CommandResult> run_tool(const std::string& tool_id, const Json& params) {
    auto available = thelib::tool_lookup::check_tool_available(tool_id);
    if (!available) return fail(available.error());
    if (!*available) {
        log::error(kTarget, "Tool `{}` not available.", tool_id);
        return fail("Tool `" + tool_id + "` not available, please install it first.");
    }
    auto path = thelib::tool_lookup::get_bin_path(tool_id);
    if (!path) return fail(path.error());
    if (tool_id.starts_with("tool.exe.")) return shell_cmd::execute(*path, params);
    return model_tool_mock_command_execution(*path, params);
}

}  // namespace

// Every occurrence of "shell." goes, not only the leading one.
std::string program_name(std::string_view action) {
    std::string out;
    constexpr std::string_view marker = "shell.";
    std::size_t i = 0;
    while (true) {
        auto j = action.find(marker, i);
        if (j == std::string_view::npos) break;
        out.append(action.substr(i, j - i));
        i = j + marker.size();
    }
    out.append(action.substr(i));
    return out;
}

std::unexpected<std::string> unknown_command(std::string_view command) {
    return fail("Unknown command: " + std::string(command));
}

Result<CommandResult> route(const std::string& command, const Json& params) {
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "route - command: {}, params: {}", command, thelib::log_text::cut(thelib::json::debug(thelib::json::masked_for_log(params))));
    if (command.starts_with("shell.")) return shell_cmd::execute(program_name(command), params);
    if (command.starts_with("tool.exe.") || command.starts_with("tool.model.")) return run_tool(command, params);
    if (const auto* handler = registry::find(command)) return (*handler)(params);
    return unknown_command(command);
}

}  // namespace project::commands::command_router
