#include "commands/command_router.h"

#include "commands/registry.h"
#include "commands/shell_cmd.h"
#include "thelib/log.h"
#include "thelib/log_text.h"

namespace project::commands::command_router {

namespace {

constexpr std::string_view kTarget = "project::commands::command_router";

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
    if (command.starts_with("tool.exe.") || command.starts_with("tool.model.")) return unknown_command(command);
    if (const auto* handler = registry::find(command)) return (*handler)(params);
    return unknown_command(command);
}

}  // namespace project::commands::command_router
