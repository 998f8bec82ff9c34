// quillmarsh-ipc: the native side without a window. Reads one JSON request a
// line on standard input, runs it as the application's invoke handler does,
// and writes one reply line per call, in completion order.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/package.h"
#include "main/ipc.h"
#include "main/startup.h"
#include "thelib/json.h"

namespace {

using project::thelib::json::Json;

std::mutex g_out_mutex;

void write_line(const Json& line) {
    const std::string text = project::thelib::json::dump(line) + "\n";
    std::lock_guard lock(g_out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_reply(const Json& id, const project::gateway::Reply& reply) {
    Json line = Json::object();
    line["id"] = id;
    line[reply.ok ? "ok" : "err"] = reply.text;
    write_line(line);
}

void write_bad_line(const std::string& why) { write_reply(nullptr, {false, why}); }

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    project::startup::before_shell("quillmarsh-ipc", project::app::package::kVersion);
    project::startup::store_app_version();

    project::gateway::InvokeHandler handler;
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
        bool taken = handler.handle(command, args, [id](project::gateway::Reply reply) { write_reply(id, reply); });
        if (!taken) write_bad_line(project::gateway::declined_message(command));
    }
    handler.join();
    return 0;
}
