#include "app/actions.h"

#include "commands/command_router.h"
#include "functions/file/read.h"
#include "functions/tool/read.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::app::actions {

namespace {
constexpr std::string_view kTarget = "project::app::actions";
using thelib::json::Json;

Result<Json> failed(const std::string& action, std::string error) {
    log::error(kTarget, "Failed do action `{}`: {}", action, error);
    return fail(std::move(error));
}
}  // namespace

Result<Json> route(const std::string& action, const std::string& params) {
    return route(action, params, thelib::log_text::params(params));
}

Result<Json> route(const std::string& action, std::string params, const std::string& logged_params) {
    log::info(kTarget, "action route: action: {}, args: {}", action, logged_params);
    auto parsed = thelib::json::parse_owned(std::move(params));
    if (!parsed) return fail("Failed to unpack action_params: " + parsed.error());
    const Json& p = *parsed;

    if (action == "is.dev") return Json(false);
    if (action == "log.info") {
        log::info(kTarget, "log.info: {}", thelib::log_text::cut(thelib::json::debug(p)));
        return Json::object();
    }
    if (action == "log.error") {
        log::error(kTarget, "log.error: {}", thelib::log_text::cut(thelib::json::debug(p)));
        return Json::object();
    }
    if (action == "open.dev_tools") return Json::object();
    if (action == "load.tools") {
        if (auto loaded = functions::tool::read::load_tools(); !loaded) return failed(action, loaded.error());
        return Json("ok");
    }
    if (action == "load.file.functions") {
        if (auto loaded = functions::file::read::load_functions(); !loaded) return failed(action, loaded.error());
        return Json("ok");
    }

    auto result = commands::command_router::route(action, p);
    if (!result) return failed(action, result.error());
    return std::move(*result).to_json();
}

}  // namespace project::app::actions
