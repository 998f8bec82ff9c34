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
    // Parsed once: the lines are written from the parsed value.
    const thelib::log_text::Params shown(params);
    auto parsed = thelib::json::parse(params);
    logged = parsed ? shown.line(*parsed) : shown.unparsed();
    log::debug(kTarget, "file function's command caller route: {}, args: {}", command, logged);
    if (command.empty()) return fail("file function's command caller name is empty");
    if (command.starts_with("shell.") && command != "shell.xattr") return fail("shell command is not allowed");
    if (!parsed) return fail("Failed to unpack command_params: " + parsed.error());
    auto result = commands::command_router::route(command, *parsed);
    if (!result) {
        log::error(kTarget, "Failed do file function's command caller: {}, args: {}, error: {}", command, logged,
                   thelib::log_text::text(result.error()));
        return fail(result.error());
    }
    return thelib::json::dump(result->to_json());
}

}  // namespace project::functions::file::command_caller
