/*
 * Routes commands sent by file-function scripts to the general command router and returns the
 * result as JSON text. It refuses empty names and every "shell." command except "shell.xattr". The
 * parameter text shown in the log is built at most once and handed back through logged.
 */
#include "functions/file/command_caller.h"

#include "commands/command_router.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::functions::file::command_caller {

namespace {
constexpr std::string_view kTarget = "project::functions::file::command_caller";
}

Result<std::string> route(const std::string& command, const std::string& params) {
    std::string logged;
    return route(command, params, logged);
}

Result<std::string> route(const std::string& command, const std::string& params, std::string& logged) {
    auto parsed = thelib::json::parse(params);
    // The lines are written from the parsed value, and only when one is written.
    const auto line = [&] {
        const thelib::log_text::Params shown(params);
        return parsed ? shown.line(*parsed) : shown.unparsed();
    };
    if (log::enabled(log::Level::debug)) {
        logged = line();
        log::debug(kTarget, "file function's command caller route: {}, args: {}", command, logged);
    }
    const auto failed = [&](std::string why) -> Result<std::string> {
        // The line is built here only when no debug line has already built it, so every failure
        // leaves logged set.
        if (logged.empty()) logged = line();
        return fail(std::move(why));
    };
    if (command.empty()) return failed("file function's command caller name is empty");
    // This check comes before the parse result, so a forbidden command is refused even when its
    // params cannot be parsed.
    if (command.starts_with("shell.") && command != "shell.xattr") return failed("shell command is not allowed");
    if (!parsed) return failed("Failed to unpack command_params: " + parsed.error());
    auto result = commands::command_router::route(command, *parsed);
    if (!result) {
        auto answer = failed(result.error());
        log::error(kTarget, "Failed do file function's command caller: {}, args: {}, error: {}", command, logged,
                   thelib::log_text::text(result.error()));
        return answer;
    }
    return thelib::json::dump(result->to_json());
}

}  // namespace project::functions::file::command_caller
