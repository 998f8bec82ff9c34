#include "functions/file/command_caller.h"

#include "commands/command_router.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::functions::file::command_caller {

namespace {
constexpr std::string_view kTarget = "project::functions::file::command_caller";
}

Result<std::string> route(const std::string& command, const std::string& params) {
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "file function's command caller route: {}, args: {}", command,
                   thelib::log_text::params(params));
    if (command.empty()) return fail("file function's command caller name is empty");
    if (command.starts_with("shell.") && command != "shell.xattr") return fail("shell command is not allowed");
    auto parsed = thelib::json::parse(params);
    if (!parsed) return fail("Failed to unpack command_params: " + parsed.error());
    auto result = commands::command_router::route(command, *parsed);
    if (!result) {
        log::error(kTarget, "Failed do file function's command caller: {}, args: {}, error: {}", command,
                   thelib::log_text::params(params), thelib::log_text::text(result.error()));
        return fail(result.error());
    }
    return thelib::json::dump(result->to_json());
}

}  // namespace project::functions::file::command_caller
