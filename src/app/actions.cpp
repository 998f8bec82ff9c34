/*
 * Registers the "actions" built-in commands and routes an action with its parameter text: the text
 * is parsed once, logged, and answered by the command router, and a parse failure or a handler's
 * failure is logged and passed back as the result. The built-ins answer "is.dev" with false and
 * "open.dev_tools" with an empty object, write their parameters to the log for "log.info" and
 * "log.error", and load tools or file functions for the two "load." commands, answering "ok".
 */
#include "app/actions.h"

#include "commands/command_router.h"
#include "commands/registry.h"
#include "functions/file/read.h"
#include "functions/tool/read.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::app::actions {

namespace {
constexpr std::string_view kTarget = "project::app::actions";
using thelib::json::Json;

// Passes a failed load on unchanged through TRY; a successful one becomes the JSON string "ok".
Result<Json> loaded(Status status) {
    TRY(std::move(status));
    return Json("ok");
}

// Each row pairs a command name with a handler of its parsed JSON parameters, grouped under the
// name "actions".
const commands::registry::BuiltIns kBuiltIns("actions", {
    {"is.dev", [](const Json&) -> Result<Json> { return Json(false); }},
    {"log.info",
     [](const Json& p) -> Result<Json> {
         log::info(kTarget, "log.info: {}", thelib::log_text::value(p));
         return Json::object();
     }},
    {"log.error",
     [](const Json& p) -> Result<Json> {
         log::error(kTarget, "log.error: {}", thelib::log_text::value(p));
         return Json::object();
     }},
    {"open.dev_tools", [](const Json&) -> Result<Json> { return Json::object(); }},
    {"load.tools", [](const Json&) { return loaded(functions::tool::read::load_tools()); }},
    {"load.file.functions", [](const Json&) { return loaded(functions::file::read::load_functions()); }},
});

}  // namespace

// The short form for callers that do not need the logged text, which is dropped.
Result<Json> route(const std::string& action, const std::string& params) {
    std::string logged;
    return route(action, params, logged);
}

// logged_params is filled before any failure return, so a caller gets the shown text even when the
// parameters do not parse.
Result<Json> route(const std::string& action, std::string params, std::string& logged_params, bool decoded) {
    // The line is written from the parsed value, so a long text is parsed once.
    const thelib::log_text::Params shown(params);
    auto parsed = decoded ? thelib::json::parse_decoded(std::move(params)) : thelib::json::parse_owned(std::move(params));
    logged_params = parsed ? shown.line(*parsed) : shown.unparsed();
    log::info(kTarget, "action route: action: {}, args: {}", action, logged_params);
    if (!parsed) return fail("Failed to unpack action_params: " + parsed.error());
    auto answer = commands::command_router::answer(action, *parsed);
    *parsed = nullptr;  // before the reply is made: its room is free for the reply
    // A handler's failure is logged here and then returned with its text unchanged.
    if (!answer) {
        log::error(kTarget, "Failed do action `{}`: {}", action, thelib::log_text::text(answer.error()));
        return fail(std::move(answer).error());
    }
    return answer;
}

// For example "foo" gives "command foo not found".
std::string declined_message(const std::string& command) { return "command " + command + " not found"; }

}  // namespace project::app::actions
