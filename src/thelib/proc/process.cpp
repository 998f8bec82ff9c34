#include "thelib/proc/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"

extern char** environ;

namespace project::thelib::process {

namespace {

using Fd = UniqueFd;

std::vector<std::string> build_env(const Options& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [k, v] : options.extra_env) {
            if (entry.size() > k.size() && entry.starts_with(k) && entry[k.size()] == '=') replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : options.extra_env) env.push_back(k + "=" + v);
    return env;
}

}  // namespace

struct Running::State {
    pid_t pid;
    Fd out_r, err_r;
    Options options;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool reaped = false;
};

Running::Running(std::unique_ptr<State> state) : state_(std::move(state)) {}

Running::Running(Running&& other) noexcept = default;

Running::~Running() {
    if (!state_ || state_->reaped) return;
    if (state_->options.new_session) ::kill(-state_->pid, SIGKILL);
    ::kill(state_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<Running> start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty() || argv[0].empty()) return fail(os_error_text(ENOENT));

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(last_os_error());
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store = build_env(options);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(os_error_text(rc));
    out_w.reset();
    err_w.reset();
    using clock = std::chrono::steady_clock;
    return Running(std::unique_ptr<Running::State>(new Running::State{
        pid, std::move(out_r), std::move(err_r), options,
        options.timeout ? std::optional(clock::now() + *options.timeout) : std::nullopt}));
}

Output Running::wait() {
    Output output;
    if (!state_ || state_->reaped) return output;
    using clock = std::chrono::steady_clock;
    const pid_t pid = state_->pid;
    const Options& options = state_->options;
    const auto deadline = state_->deadline;
    Fd out_r = std::move(state_->out_r), err_r = std::move(state_->err_r);
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    bool* cut[2] = {&output.out_cut, &output.err_cut};
    int open_count = 2;
    char buf[65536];
    int status = 0;
    bool reaped = false;
    bool draining = false;  // the child has ended: take what is buffered, then stop
    int drain_rounds = 0;
    while (open_count > 0) {
        int wait_ms = -1;
        if (options.stop_at_exit) {
            if (!draining) {
                pid_t r = ::waitpid(pid, &status, WNOHANG);
                if (r == pid) reaped = draining = true;
            }
            wait_ms = draining ? 0 : 50;
        }
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
            if (left <= 0) {
                output.timed_out = true;
                break;
            }
            wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
        }
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (draining && (n == 0 || ++drain_rounds > 256)) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                const std::size_t room = options.max_output - std::min(options.max_output, sinks[i]->size());
                const std::size_t keep = std::min(room, static_cast<std::size_t>(got));
                sinks[i]->append(buf, keep);
                if (keep < static_cast<std::size_t>(got)) *cut[i] = true;
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    if (output.timed_out && !reaped) {
        if (options.new_session) ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
    if (WIFEXITED(status)) {
        output.exited = true;
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    }
    return output;
}

Result<Output> run(const std::vector<std::string>& argv, const Options& options) {
    Running running = TRY(start(argv, options));
    return running.wait();
}

}  // namespace project::thelib::process
