// quillmarsh-ipc: the native side without a window. Reads one JSON request a
// line on standard input, runs it as the application's invoke handler does,
// and writes one reply line per call, in completion order.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/package.h"
#include "main/gateway.h"
#include "main/startup.h"
#include "thelib/json.h"

namespace {

using project::thelib::json::Json;

std::mutex g_out_mutex;

// Calls read but not yet answered. Reading stops at the bound, so a reader of
// replies that falls behind holds the console back instead of its memory
// growing: a reply that cannot be written keeps its call in flight.
constexpr std::size_t kMaxInFlight = 4096;
std::mutex g_flight_mutex;
std::condition_variable g_flight_changed;
std::size_t g_in_flight = 0;

void take_flight_slot() {
    std::unique_lock lock(g_flight_mutex);
    g_flight_changed.wait(lock, [] { return g_in_flight < kMaxInFlight; });
    ++g_in_flight;
}

void leave_flight_slot() {
    {
        std::lock_guard lock(g_flight_mutex);
        --g_in_flight;
    }
    g_flight_changed.notify_one();
}

void write_line(const Json& line) {
    const std::string text = project::thelib::json::dump(line) + "\n";
    std::lock_guard lock(g_out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_reply(const Json& id, const project::main::gateway::Reply& reply) {
    Json line = Json::object();
    line["id"] = id;
    line[reply.ok ? "ok" : "err"] = reply.text;
    write_line(line);
}

void write_bad_line(const std::string& why) { write_reply(nullptr, {false, why}); }

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    project::main::startup::before_shell("quillmarsh-ipc", project::app::package::kVersion);
    project::main::startup::store_app_version();

    project::main::gateway::InvokeHandler handler;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = project::thelib::json::parse(line);
        if (!parsed) {
            write_bad_line("invalid request: " + parsed.error());
            continue;
        }
        if (!parsed->is_object()) {
            write_bad_line("invalid request: expected an object");
            continue;
        }
        const Json& request = *parsed;
        auto cmd = request.find("command");
        if (cmd == request.end() || !cmd->is_string()) {
            write_bad_line("invalid request: `command` must be a string");
            continue;
        }
        Json args = request.contains("args") ? request.at("args") : Json::object();
        if (!args.is_object()) {
            write_bad_line("invalid request: `args` must be an object");
            continue;
        }
        const std::string command = cmd->get<std::string>();
        Json id = request.contains("id") ? request.at("id") : Json(nullptr);
        take_flight_slot();
        bool taken = handler.handle(command, args, [id](project::main::gateway::Reply reply) {
            write_reply(id, reply);
            leave_flight_slot();
        });
        if (!taken) {
            leave_flight_slot();
            write_bad_line(project::main::gateway::declined_message(command));
        }
    }
    handler.join();
    return 0;
}
