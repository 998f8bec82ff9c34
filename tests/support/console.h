#pragma once
// A quillmarsh-ipc console fed while it runs: requests go in one by one and
// replies are read as they come, each within a bound, so that a console that
// never answers fails the test instead of holding it.
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_env.h"

extern char** environ;

namespace testsupport {

class Console {
public:
    Console() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(QUILLMARSH_IPC_BIN), nullptr};
        if (posix_spawn(&pid_, QUILLMARSH_IPC_BIN, &actions, nullptr, argv, environ) != 0) {
            ADD_FAILURE() << "the console did not start";
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Console() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        kill(SIGKILL);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    pid_t pid() const { return pid_; }

    void send(const Json& request) {
        const std::string line = request.dump() + "\n";
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The next reply, or nothing when none came within that time.
    std::optional<Json> next_reply(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                Json reply = Json::parse(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                return reply;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Closes its input and waits for it to end; answers its wait status.
    int finish() {
        ::close(in_);
        in_ = -1;
        int status = -1;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        return status;
    }

    // Sends the signal and reaps the console.
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The children of `parent` named `name`, looked up in each of its threads.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) out.push_back(pid);
        }
    }
    return out;
}

// Waits up to `within` for a child of this process (an orphan that came to it
// as subreaper included) to end; answers whether it did. One still running
// then is killed.
inline bool ends_within(pid_t pid, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid) return true;
        std::error_code ec;
        if (reaped < 0 && errno == ECHILD && !fs::exists("/proc/" + std::to_string(pid), ec)) return true;
        if (std::chrono::steady_clock::now() >= until) break;
        ::usleep(10'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

}  // namespace testsupport
