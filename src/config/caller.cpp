/*
 * Routes "config_call" requests to one of the two settings documents and loads both of them at
 * start. route checks the scope, the action and the parameter text in that order. It then holds
 * the document's lock for a single get, set, get_all or set_all and answers with the result as
 * JSON text.
 */
#include "config/caller.h"

#include "config/init.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::config::caller {

namespace {
constexpr std::string_view kTarget = "project::config::caller";
using thelib::json::Json;

void load_one(thelib::Poisonable<structures::AppConfig>& doc, std::string_view name) {
    auto guard = doc.lock();
    // A poisoned lock means an earlier holder failed inside it; the document is left untouched and
    // only an error is logged.
    if (guard.broken()) {
        log::error(kTarget, "Failed to lock {}: {}", name, "poisoned lock: another task failed inside");
        return;
    }
    if (auto st = guard->load_from_file(); st) log::info(kTarget, "{} loaded", name);
    else log::error(kTarget, "Failed to load {}: {}", name, st.error());
}
}  // namespace

Result<std::string> route(const std::string& scope, const std::string& action, const std::string& params) {
    auto parsed = thelib::json::parse(params);
    if (log::enabled(log::Level::debug)) {
        const thelib::log_text::Params shown(params);
        log::debug(kTarget, "config_call: scope: {}, action: {}, args: {}", scope, action,
                   parsed ? shown.line(*parsed) : shown.unparsed());
    }
    // Scope and action are checked before the parse result, so an unknown scope is reported even
    // when params is not valid JSON.
    thelib::Poisonable<structures::AppConfig>* doc = nullptr;
    if (scope == "ui") doc = &init::USER_UI_CONFIG();
    else if (scope == "file_function") doc = &init::USER_MARSH_CONFIG();
    else return fail("Invalid scope: " + scope);
    if (action != "get" && action != "set" && action != "get_all" && action != "set_all")
        return fail("Invalid action: " + action);
    if (!parsed) return fail("Failed to unpack action_params: " + parsed.error());

    // When lock_with_retry cannot take the lock, the call fails and the message names the scope.
    auto guard = thelib::lock_with_retry(*doc);
    if (!guard) return fail("Failed to acquire lock " + scope);
    auto& config = **guard;
    Result<Json> answer;
    if (action == "get") answer = config.get(std::move(*parsed));
    else if (action == "set") answer = config.set(std::move(*parsed));
    else if (action == "get_all") answer = config.get_all();
    else answer = config.set_all(std::move(*parsed));
    if (!answer) return fail("Failed to " + action + " config: " + answer.error());
    return thelib::json::dump(*answer);
}

void load_user_config() {
    load_one(init::USER_UI_CONFIG(), "USER_UI_CONFIG");
    load_one(init::USER_MARSH_CONFIG(), "USER_MARSH_CONFIG");
}

}  // namespace project::config::caller
