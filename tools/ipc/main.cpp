// quillmarsh-ipc: the native side without a window. Reads one JSON request a
// line on standard input, runs it as the application's invoke handler does,
// and writes one reply line per call, in completion order.
#include <csignal>
#include <string>

#include <unistd.h>

#include "app/actions.h"
#include "app/package.h"
#include "main/console_io.h"
#include "main/invoke.h"
#include "main/startup.h"
#include "thelib/text/json.h"

namespace {

using project::thelib::json::Json;

// Calls read but not yet answered. Reading stops at the bound, so a reader of
// replies that falls behind holds the console back instead of its memory
// growing: a reply that cannot be written keeps its call in flight.
constexpr std::size_t kMaxInFlight = 4096;
constexpr std::size_t kMaxInFlightBytes = 256u << 20;

// {"id":…,"ok":…} or {"err":…,"id":…}: the keys in byte order, as a dumped object has them.
std::string reply_line(const Json& id, const project::main::invoke::Reply& reply) {
    namespace json = project::thelib::json;
    std::string line;
    line.reserve(reply.text.size() + reply.text.size() / 8 + 32);
    if (reply.ok) {
        line += "{\"id\":";
        line += json::dump(id);
        line += ",\"ok\":";
        json::append_quoted(line, reply.text);
        line += '}';
    } else {
        line += "{\"err\":";
        json::append_quoted(line, reply.text);
        line += ",\"id\":";
        line += json::dump(id);
        line += '}';
    }
    return line;
}

// The answer to a request that memory could not be had for.
constexpr const char* kNoMemory = "internal error: std::bad_alloc";

// Request lines this long are parsed from a buffer of their own, which the
// call's longest text then keeps.
constexpr std::size_t kOwnedLine = 1u << 20;

}  // namespace

int main() {
    // A reader of replies that goes away must not end the calls still queued:
    // writes then fail and their replies are dropped. Programs the calls start
    // get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    project::main::startup::before_shell("quillmarsh-ipc", project::app::package::kVersion);
    project::main::startup::store_app_version();

    namespace console_io = project::main::console_io;
    console_io::ReplyWriter out(STDOUT_FILENO, kMaxInFlight, kMaxInFlightBytes);
    console_io::LineReader in(STDIN_FILENO);
    project::main::invoke::InvokeHandler handler;
    // Calls read from one block of input start together.
    handler.hold_posts(true);
    const auto post_held = [&] { handler.post_held(); };
    std::string_view line;
    while (in.next(line)) {
        if (in.dropped()) {
            out.admit(0, post_held);
            try {
                out.reply(reply_line(Json(), {false, kNoMemory}), 0);
            } catch (const std::exception&) {
            }
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::size_t size = line.size();
        out.admit(size, post_held);
        // A refused request keeps its id once the line is known to be an object.
        Json id;
        auto bad_line = [&](const std::string& why) { out.reply(reply_line(id, {false, why}), size); };
        auto handle = [&] {
            auto parsed = size >= kOwnedLine ? project::thelib::json::parse_owned(in.take(line))
                                             : project::thelib::json::parse(line);
            if (!parsed) return bad_line("invalid request: " + parsed.error());
            if (!parsed->is_object()) return bad_line("invalid request: expected an object");
            Json& request = *parsed;
            if (auto it = request.find("id"); it != request.end()) id = std::move(*it);
            auto cmd = request.find("command");
            if (cmd == request.end() || !cmd->is_string())
                return bad_line("invalid request: `command` must be a string");
            Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
            if (!args.is_object()) return bad_line("invalid request: `args` must be an object");
            const std::string command = cmd->get<std::string>();
            bool taken = handler.handle(command, std::move(args), [&out, id, size](project::main::invoke::Reply reply) {
                out.reply(reply_line(id, reply), size);
            });
            if (!taken) bad_line(project::app::actions::declined_message(command));
        };
        // A request that memory cannot be had for fails alone.
        try {
            handle();
        } catch (const std::exception& e) {
            try {
                bad_line(std::string("internal error: ") + e.what());
            } catch (const std::exception&) {
            }
        }
        if (!in.has_line()) handler.post_held();
    }
    handler.join();
    out.drain();
    return 0;
}
