/*
 * Runs the three IPC commands for the window and the console so that each call is answered once.
 * handle() reads string arguments with text_arg, runs config_call inline and queues the other two
 * on a WorkerPool, either directly or through held_ while hold_posts is on. guarded turns any
 * exception from a body into a failed Reply via failed(). settle delivers that reply, retrying
 * once with a failure reply when the resolver itself throws. The exported bodies forward to the
 * config, action and file-command routers and log failures with the params text the routers fill
 * in.
 */
#include "main/invoke.h"

#include <algorithm>
#include <exception>

#include "app/actions.h"
#include "config/caller.h"
#include "functions/file/command_caller.h"
#include "main/worker_pool.h"
#include "thelib/base/parallel.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::main::invoke {

namespace {
constexpr std::string_view kTarget = "project";
using thelib::json::Json;

// The text argument of that name, or the shell's argument error.
// Moved out of args: each argument is read once.
Result<std::string> text_arg(const std::string& command, Json& args, const char* name) {
    if (!args.is_object() || !args.contains(name))
        return fail("missing required argument `" + std::string(name) + "` of command `" + command + "`");
    Json& v = args[name];
    if (!v.is_string())
        return fail("argument `" + std::string(name) + "` of command `" + command + "` must be a string");
    return std::move(v.get_ref<std::string&>());
}

Reply to_reply(Result<std::string>&& r) {
    if (r) return Reply{true, std::move(*r)};
    return Reply{false, std::move(r.error())};
}

// The answer of a body that threw. With no memory even for its text, the
// call still fails, with an empty message.
Reply failed(const char* what) noexcept {
    if (what) log::error(kTarget, "IPC call failed unexpectedly: {}", what);
    else log::error(kTarget, "IPC call failed unexpectedly");
    try {
        // Building the message may throw for lack of memory; the fallback uses a
        // default-constructed std::string, whose constructor cannot throw.
        return Reply{false, what ? std::string("internal error: ") + what : std::string("internal error")};
    } catch (...) {
        return Reply{false, std::string()};
    }
}

// Every call settles exactly once, whatever a body throws.
template <class Body>
Reply guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed(nullptr);
    }
}

// Hands the reply on. A reply that cannot be delivered (its line needs
// memory that is not there) is answered with that failure instead: the call
// settles all the same and the process goes on.
void settle(const Resolver& resolve, Reply reply) noexcept {
    try {
        resolve(std::move(reply));
        return;
    } catch (const std::exception& e) {
        try {
            // Only a std::exception from the resolver earns a second attempt, with a failure reply
            // made from its text. If that throws too, or the first throw was of another type, the
            // call is only logged as unanswerable.
            resolve(failed(e.what()));
            return;
        } catch (...) {
        }
    } catch (...) {
    }
    log::error(kTarget, "IPC call could not be answered");
}

Reply run_two_texts(const std::string& command, Json& args, const char* a, const char* b,
                    Result<std::string> (*body)(const std::string&, std::string)) {
    return to_reply([&]() -> Result<std::string> {
        // TRY hands back the first error at once, so when the first argument is missing, params is
        // never read.
        auto first = TRY(text_arg(command, args, a));
        auto second = TRY(text_arg(command, args, b));
        return body(first, std::move(second));
    }());
}

}  // namespace

Result<std::string> config_call(const std::string& scope, const std::string& action, const std::string& params) {
    return config::caller::route(scope, action, params);
}

namespace {

Result<std::string> call_action(const std::string& action, std::string params, bool decoded) {
    std::string logged;
    // route fills logged, which is printed as the params of the failure line; params itself has
    // been moved into the router.
    auto answer = app::actions::route(action, std::move(params), logged, decoded);
    if (!answer) {
        log::error(kTarget, "Failed to call action: {}, params: {}, error: {}", action, logged,
                   thelib::log_text::text(answer.error()));
        return fail(std::move(answer).error());
    }
    // A successful answer is a JSON value and is dumped to text for the reply.
    return thelib::json::dump(*answer);
}

// The arguments handle() is given are a parsed value: their texts are valid UTF-8.
Result<std::string> action_call_parsed(const std::string& action, std::string params) {
    // handle() uses this variant with decoded set to true; the exported action_call passes false.
    return call_action(action, std::move(params), true);
}

}  // namespace

Result<std::string> action_call(const std::string& action, std::string params) {
    return call_action(action, std::move(params), false);
}

Result<std::string> file_function_command_invoke(const std::string& command, std::string params) {
    std::string logged;
    auto answer = functions::file::command_caller::route(command, params, logged);
    if (!answer) {
        log::error(kTarget, "Failed to call command: {}, params: {}, error: {}", command, logged,
                   thelib::log_text::text(answer.error()));
        return fail(std::move(answer).error());
    }
    // The router's text is the reply as it stands, unlike action_call, which dumps a JSON value.
    return answer;
}

InvokeHandler::InvokeHandler(std::size_t threads) {
    // Zero means the default: the core count, with at least four workers.
    if (threads == 0) threads = std::max<std::size_t>(4, thelib::parallel::cores());
    pool_ = std::make_unique<worker_pool::WorkerPool>(threads);
}

InvokeHandler::~InvokeHandler() { join(); }

void InvokeHandler::join() {
    post_held();
    if (pool_) pool_->join();
}

void InvokeHandler::post(std::function<void()> task) { pool_->post(std::move(task)); }

void InvokeHandler::hold_posts(bool on) {
    if (!on) post_held();
    holding_ = on;
}

void InvokeHandler::post_held() {
    // The whole batch goes to the pool in one call, and the list is then emptied.
    pool_->post_all(held_);
    held_.clear();
}

bool InvokeHandler::handle(const std::string& command, Json args, Resolver resolve) {
    if (command == "config_call") {
        // The [&] captures of command and args stay valid because config_call runs here, before
        // handle() returns.
        settle(resolve, guarded([&] {
            return to_reply([&]() -> Result<std::string> {
                auto scope = TRY(text_arg(command, args, "scope"));
                auto action = TRY(text_arg(command, args, "action"));
                auto params = TRY(text_arg(command, args, "params"));
                return config_call(scope, action, params);
            }());
        }));
        return true;
    }
    const char* first = nullptr;
    Result<std::string> (*body)(const std::string&, std::string) = nullptr;
    if (command == "action_call") {
        first = "action";
        body = action_call_parsed;
    } else if (command == "file_function_command_invoke") {
        first = "command";
        body = file_function_command_invoke;
    } else {
        return false;
    }
    // The task runs after handle() returns, so args and resolve are moved in; first names a string
    // literal and body is a function pointer.
    auto task = [command, args = std::move(args), resolve = std::move(resolve), first, body]() mutable {
        settle(resolve, guarded([&] { return run_two_texts(command, args, first, "params", body); }));
    };
    // Held tasks leave only through post_held(), which hold_posts(false) and join() also call.
    if (holding_) held_.emplace_back(std::move(task));
    else pool_->post(std::move(task));
    return true;
}

}  // namespace project::main::invoke
