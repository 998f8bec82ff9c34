/*
 * Dispatches the window's IPC commands to the ipc bodies and answers each one through a Resolver.
 * "config_call" runs on the calling thread before handle() returns. "action_call" and
 * "file_function_command_invoke" become tasks on a boost::asio thread pool; while hold_posts(true)
 * is in effect they wait in held_ until post_held() hands them to the pool together. Argument
 * errors, body errors and thrown exceptions all come back as a failed Reply.
 */
#include "main/gateway.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "main/ipc.h"
#include "thelib/text/log.h"

namespace project::main::gateway {

namespace {
constexpr std::string_view kTarget = "project";
using thelib::json::Json;
}  // namespace


namespace {

// The text argument of that name, or the shell's argument error.
// Moved out of args: each argument is read once.
std::expected<std::string, std::string> text_arg(const std::string& command, Json& args, const char* name) {
    if (!args.is_object() || !args.contains(name))
        return std::unexpected("missing required argument `" + std::string(name) + "` of command `" + command + "`");
    Json& v = args[name];
    if (!v.is_string())
        return std::unexpected("argument `" + std::string(name) + "` of command `" + command + "` must be a string");
    return std::move(v.get_ref<std::string&>());
}

Reply to_reply(errors::CallResult<std::string>&& r) {
    if (r) return Reply{true, std::move(*r)};
    return Reply{false, std::move(r.error().message)};
}

// Every call settles exactly once, whatever a body throws.
template <class Body>
Reply guarded(Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        log::error(kTarget, "IPC call failed unexpectedly: {}", e.what());
        // The exception text is appended, giving "internal error: " followed by what().
        return Reply{false, std::string("internal error: ") + e.what()};
    } catch (...) {
        log::error(kTarget, "IPC call failed unexpectedly");
        return Reply{false, "internal error"};
    }
}

Reply run_two_texts(const std::string& command, Json& args, const char* a, const char* b,
                    errors::CallResult<std::string> (*body)(const std::string&, std::string)) {
    auto first = text_arg(command, args, a);
    if (!first) return Reply{false, first.error()};
    auto second = text_arg(command, args, b);
    // Arguments are checked in order: when both are missing, only the first one's error is
    // reported.
    if (!second) return Reply{false, second.error()};
    return to_reply(body(*first, std::move(*second)));
}

}  // namespace

// For "foo" the message reads "command foo not found".
std::string declined_message(const std::string& command) { return "command " + command + " not found"; }

InvokeHandler::InvokeHandler(std::size_t threads) {
    // Zero asks for the default: the hardware thread count, but never fewer than four workers,
    // which also covers a reported count of zero.
    if (threads == 0) threads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    pool_ = std::make_unique<boost::asio::thread_pool>(threads);
}

InvokeHandler::~InvokeHandler() { join(); }

void InvokeHandler::join() {
    // Held tasks are posted first so that the join waits for them as well.
    post_held();
    if (pool_) pool_->join();
}

void InvokeHandler::hold_posts(bool on) {
    // Turning holding off flushes what was held, so no task stays behind once posts go straight to
    // the pool again.
    if (!on) post_held();
    holding_ = on;
}

void InvokeHandler::post_held() {
    for (auto& task : held_) boost::asio::post(*pool_, std::move(task));
    held_.clear();
}

bool InvokeHandler::handle(const std::string& command, Json args, Resolver resolve) {
    if (command == "config_call") {
        // The [&] captures of command and args are valid only because this body runs before
        // handle() returns.
        resolve(guarded([&] {
            auto scope = text_arg(command, args, "scope");
            if (!scope) return Reply{false, scope.error()};
            auto action = text_arg(command, args, "action");
            if (!action) return Reply{false, action.error()};
            auto params = text_arg(command, args, "params");
            if (!params) return Reply{false, params.error()};
            return to_reply(ipc::config_call(*scope, *action, *params));
        }));
        return true;
    }
    const char* first = nullptr;
    errors::CallResult<std::string> (*body)(const std::string&, std::string) = nullptr;
    if (command == "action_call") {
        first = "action";
        body = ipc::action_call;
    } else if (command == "file_function_command_invoke") {
        first = "command";
        body = ipc::file_function_command_invoke;
    } else {
        // Any other name is left to the caller, and resolve is never called.
        return false;
    }
    // The task outlives this call, so everything it uses is copied or moved in; first points at a
    // string literal and body is a plain function pointer.
    auto task = [command, args = std::move(args), resolve = std::move(resolve), first, body]() mutable {
        resolve(guarded([&] { return run_two_texts(command, args, first, "params", body); }));
    };
    if (holding_) held_.emplace_back(std::move(task));
    else boost::asio::post(*pool_, std::move(task));
    return true;
}

}  // namespace project::main::gateway
