/*
 * Dispatches a named action to the handler its registry row holds. A prefixed handler gets the
 * full command name and a plain handler only the parameters; a row with neither answers "Unknown
 * command". Three prefixes are registered here. "shell." runs the program named by the action with
 * its "shell." markers removed. "tool.exe." and "tool.model." look the tool up, refuse it when
 * unavailable, then run its binary or hand its path to the model-tool mock. answer differs from
 * route by serving built-in rows directly and turning other results into JSON.
 */
#include "commands/command_router.h"

#include "commands/registry.h"
#include "commands/shell_cmd.h"
#include "commands/tools_cmd.h"
#include "thelib/proc/tool_lookup.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::commands::command_router {

namespace {

constexpr std::string_view kTarget = "project::commands::command_router";

// An installed tool: its program runs with the parameters; a model tool runs nothing.
Result<CommandResult> run_tool(const std::string& tool_id, const Json& params) {
    // A lookup error propagates through TRY; an answer of false is logged and refused.
    if (!TRY(thelib::tool_lookup::check_tool_available(tool_id))) {
        log::error(kTarget, "Tool `{}` not available.", tool_id);
        return fail("Tool `" + tool_id + "` not available, please install it first.");
    }
    auto path = TRY(thelib::tool_lookup::get_bin_path(tool_id));
    // Both tool prefixes share this function; only "tool.exe." tools run as a program through
    // shell_cmd.
    if (tool_id.starts_with("tool.exe.")) return shell_cmd::execute(path, params);
    return tools_cmd::model_tool_mock_command_execution(path, params);
}

Result<CommandResult> run_program(const std::string& action, const Json& params) {
    return shell_cmd::execute(program_name(action), params);
}

const registry::Prefixes kPrefixes("command_router", {
    {"shell.", run_program},
    {"tool.exe.", run_tool},
    {"tool.model.", run_tool},
});

void log_route(const std::string& command, const Json& params) {
    // The level check keeps params from being rendered at all when debug output is off.
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "route - command: {}, params: {}", command, thelib::log_text::value(params));
}

// A row holding both kinds of handler uses the prefixed one.
Result<CommandResult> run(const registry::Row& row, const std::string& command, const Json& params) {
    if (row.prefixed) return (*row.prefixed)(command, params);
    if (row.handler) return (*row.handler)(params);
    return unknown_command(command);
}

}  // namespace

// Every occurrence of "shell." goes, not only the leading one.
std::string program_name(std::string_view action) {
    std::string out;
    constexpr std::string_view marker = "shell.";
    std::size_t i = 0;
    while (true) {
        // "shell.a.shell.b" yields "a.b", and an action without the marker comes back whole.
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
    log_route(command, params);
    return run(registry::find(command), command, params);
}

Result<Json> answer(const std::string& action, const Json& params) {
    const registry::Row row = registry::find(action);
    // Built-in rows return before log_route, so their calls are never traced.
    if (row.built_in) return (*row.built_in)(params);
    log_route(action, params);
    return TRY(run(row, action, params)).to_json();
}

}  // namespace project::commands::command_router
