/*
 * Starts child programs with fork and execve and collects their output and exit status. start()
 * builds the pipes, environment and PATH candidates in the parent, blocks every signal around
 * fork, and learns over a close-on-exec report pipe whether exec succeeded. The Running it returns
 * owns the child: wait() reads standard output and error up to max_output under an optional
 * deadline and reaps, end() waits a grace period then kills, and the destructor kills and reaps
 * any child still unreaped. A served child reads from serve_fd instead and calls end_with_parent()
 * to exit when its parent dies.
 */
#include "thelib/proc/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"

extern char** environ;

namespace project::thelib::process {

namespace {

using Fd = UniqueFd;

// Copies this process's environment minus every entry whose name is a key of extra_env, then
// appends the extra pairs: with PATH=/bin and extra {PATH, /opt} the child sees only PATH=/opt.
std::vector<std::string> build_env(const Options& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [k, v] : options.extra_env) {
            // The '=' must follow the key directly, so the key PATH drops PATH=... but not
            // PATHEXT=...
            if (entry.size() > k.size() && entry.starts_with(k) && entry[k.size()] == '=') replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : options.extra_env) env.push_back(k + "=" + v);
    return env;
}

}  // namespace

// Owned by a Running: the child's pid, the read ends of its output pipes (none for a served
// child), a copy of the options, and the absolute deadline taken from options.timeout at start.
struct Running::State {
    pid_t pid;
    Fd out_r, err_r;
    Options options;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Once reaped the pid may be reused by another process, so no later kill or waitpid may use
    // it.
    bool reaped = false;
    int status = 0;  // once reaped
};

Running::Running(std::unique_ptr<State> state) : state_(std::move(state)) {}

Running::Running(Running&& other) noexcept = default;

// Dropping an unreaped Running kills the child, and its whole group when started with new_session,
// then waits so no zombie remains.
Running::~Running() {
    if (!state_ || state_->reaped) return;
    // With new_session the child leads its own process group, so -pid reaches its descendants too.
    if (state_->options.new_session) ::kill(-state_->pid, SIGKILL);
    ::kill(state_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
}

namespace {

// A pipe whose ends are above the standard descriptors, so that placing one
// on 0, 1 or 2 in the child never lands on another.
Status make_pipe(Fd& r, Fd& w) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error());
    r = Fd(fds[0]);
    w = Fd(fds[1]);
    for (Fd* end : {&r, &w}) {
        // pipe2 takes the lowest free numbers, which are 0, 1 or 2 when those are closed;
        // F_DUPFD_CLOEXEC with 3 gives the lowest free number from 3 up instead.
        if (end->get() > 2) continue;
        Fd moved(::fcntl(end->get(), F_DUPFD_CLOEXEC, 3));
        if (!moved) return fail(last_os_error());
        *end = std::move(moved);
    }
    return {};
}

// The files tried for the program, as posix_spawnp would: a name with a slash
// as it is, else each directory of PATH (an empty one is the working directory).
std::vector<std::string> candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    // Without PATH the search uses /bin:/usr/bin.
    std::string_view dirs = path ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    for (;;) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry, as in "/bin::/usr/bin" or a trailing colon, gives the bare name, which
        // execve resolves against the working directory.
        out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
        if (colon == std::string_view::npos) return out;
        dirs.remove_prefix(colon + 1);
    }
}

void place(int fd, int target) {
    // dup2 onto its own number does nothing and keeps close-on-exec, so a descriptor already at
    // its target only has the flag cleared; dup2's new copy comes without it.
    if (fd == target) ::fcntl(fd, F_SETFD, 0);
    else ::dup2(fd, target);
}

// The start failed: the parent reads why.
[[noreturn]] void report_exit(int report_w, int e) {
    (void)!::write(report_w, &e, sizeof e);
    ::_exit(127);
}

// A served child's parent-death signal, which it catches.
constexpr int kServedDeathSignal = SIGHUP;

// The child between fork and exec: only async-signal-safe calls. It dies with
// the thread that started it (PR_SET_PDEATHSIG), so no program outlives a
// killed process. A served child (serve_fd set; out_w and err_w unused) gets
// a signal it tells apart itself.
[[noreturn]] void run_child(pid_t parent, const std::vector<std::string>& files, char* const* argv, char* const* envp,
                            const char* cwd, bool new_session, int serve_fd, const std::vector<int>& keep_fds,
                            int out_w, int err_w, int report_w) {
    auto report = [report_w](int e) { report_exit(report_w, e); };
    // A served child is sent SIGHUP when the thread that started it dies, any other child SIGKILL;
    // a prctl failure is reported like a failed exec.
    if (::prctl(PR_SET_PDEATHSIG, serve_fd >= 0 ? kServedDeathSignal : SIGKILL) != 0) report(errno);
    // A parent that died before prctl left the child reparented, so getppid differs from the pid
    // noted before fork and the death signal would never come.
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across exec, so every disposition goes back to default; the
    // calls that fail, for SIGKILL and SIGSTOP, change nothing.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    if (new_session && ::setsid() < 0) report(errno);
    if (serve_fd >= 0) {
        // A served child takes serve_fd as standard input and writes standard output to /dev/null;
        // standard error stays as inherited.
        place(serve_fd, 0);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0) report(errno);
        place(null_fd, 1);
    } else {
        // Otherwise standard input is /dev/null, so a program that reads it sees end of file at
        // once, and output and error go to the pipes start() made.
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0) report(errno);
        place(null_fd, 0);
        place(out_w, 1);
        place(err_w, 2);
    }
    // keep_fds lose close-on-exec so the program inherits them under the same numbers.
    for (const int fd : keep_fds)
        if (::fcntl(fd, F_SETFD, 0) != 0) report(errno);
    if (cwd && ::chdir(cwd) != 0) report(errno);
    // A served child's signal waits, blocked through exec, until the child
    // has its handler (end_with_parent()).
    sigset_t mask;
    // Replaces the all-blocked mask inherited from start(); the mask survives exec, so a served
    // child starts with only SIGHUP blocked.
    sigemptyset(&mask);
    if (serve_fd >= 0) sigaddset(&mask, kServedDeathSignal);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    bool denied = false;
    // Tries each candidate in turn: a missing file or directory moves on, EACCES is remembered,
    // and any other error reports at once. With no candidate left, EACCES wins over ENOENT.
    for (const auto& file : files) {
        ::execve(file.c_str(), argv, envp);
        const int e = errno;
        if (e == EACCES) denied = true;
        else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) report(e);
    }
    report_exit(report_w, denied ? EACCES : ENOENT);
}

}  // namespace

Result<Running> start(const std::vector<std::string>& argv, const Options& options) {
    // An empty program name fails as ENOENT before any pipe or fork.
    if (argv.empty() || argv[0].empty()) return fail(os_error_text(ENOENT));
    // execve reads each text only up to a NUL: "tr\0ue" would start tr.
    for (const auto& a : argv)
        if (a.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
    // keep_fds may not name 0, 1 or 2, which the child replaces itself; such a request fails with
    // EBADF.
    for (const int fd : options.keep_fds)
        if (fd <= 2) return fail(os_error_text(EBADF));

    Fd out_r, out_w, err_r, err_w, report_r, report_w;
    const bool served = options.serve_fd >= 0;
    if (!served) {
        // Only an unserved child gets output pipes; the report pipe below is made either way.
        TRY(make_pipe(out_r, out_w));
        TRY(make_pipe(err_r, err_w));
    }
    TRY(make_pipe(report_r, report_w));

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Arguments, environment and candidate files are built before fork because the child may only
    // make async-signal-safe calls and must not allocate.
    std::vector<std::string> env_store = build_env(options);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::vector<std::string> files = candidates(argv[0]);
    const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;

    // No handler of this process may run in the child before exec.
    sigset_t all, old;
    sigfillset(&all);
    // The child inherits this fully blocked mask, so none of this process's handlers can run
    // before run_child resets dispositions and sets its own mask.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        run_child(parent, files, args.data(), envp.data(), cwd, options.new_session, options.serve_fd, options.keep_fds,
                  out_w.get(), err_w.get(), report_w.get());
    // Saved before the mask is restored, so that call cannot change the fork error reported.
    const int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return fail(os_error_text(fork_errno));
    // The parent drops its write ends; otherwise the report read below and the output reads in
    // wait() would never see end of file.
    out_w.reset();
    err_w.reset();
    report_w.reset();

    // The report pipe closes at exec; an error number on it means the start failed.
    int child_errno = 0;
    ssize_t n;
    do {
        // Blocks until exec succeeds, closing the child's end through close-on-exec, or the child
        // writes an error number and exits with 127.
        n = ::read(report_r.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // The failed child has exited already; reaping it here leaves no zombie.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(os_error_text(child_errno));
    }
    using clock = std::chrono::steady_clock;
    // The deadline is fixed now, so time before wait() is called counts against options.timeout.
    return Running(std::unique_ptr<Running::State>(new Running::State{
        pid, std::move(out_r), std::move(err_r), options,
        options.timeout ? std::optional(clock::now() + *options.timeout) : std::nullopt}));
}

namespace {
void set_status(Output& output, int status) {
    // exited and exit_code are set only for a normal exit, signal only for death by a signal.
    if (WIFEXITED(status)) {
        output.exited = true;
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    }
}
}  // namespace

// Reads both pipes with poll until they close, the deadline passes or, with stop_at_exit, the
// child has ended and the buffered output is taken; then kills on timeout and reaps. After reaping
// it answers an empty Output.
Output Running::wait() {
    Output output;
    if (!state_ || state_->reaped) return output;
    using clock = std::chrono::steady_clock;
    const pid_t pid = state_->pid;
    const Options& options = state_->options;
    const auto deadline = state_->deadline;
    // The read ends move into locals, so they close when wait returns and a later call finds none.
    Fd out_r = std::move(state_->out_r), err_r = std::move(state_->err_r);
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    bool* cut[2] = {&output.out_cut, &output.err_cut};
    // With neither read end valid, as for a served child, the loop is skipped and wait goes
    // straight to the blocking waitpid.
    int open_count = int{out_r.get() >= 0} + int{err_r.get() >= 0};
    char buf[65536];
    int status = 0;
    bool reaped = false;
    bool draining = false;  // the child has ended: take what is buffered, then stop
    int drain_rounds = 0;
    while (open_count > 0) {
        int wait_ms = -1;
        // A descendant holding the pipes open would keep them from closing after the child exits,
        // so with stop_at_exit the child is checked every 50 ms.
        if (options.stop_at_exit) {
            if (!draining) {
                pid_t r = ::waitpid(pid, &status, WNOHANG);
                if (r == pid) reaped = draining = true;
            }
            // Once draining, poll does not block: only output already in the pipes is taken.
            wait_ms = draining ? 0 : 50;
        }
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
            if (left <= 0) {
                output.timed_out = true;
                break;
            }
            // The wait is the smaller of the 50 ms step and the time left: with 30 ms left it
            // waits 30 ms; without stop_at_exit it waits all the time left.
            wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
        }
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Draining stops when poll finds nothing ready, or after 256 rounds of up to 64 KiB each,
        // so a descendant still writing cannot keep it going.
        if (draining && (n == 0 || ++drain_rounds > 256)) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR lead to a read too, which then gives 0 or an error and closes
            // that side.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                // Bytes past max_output are read and dropped, so the child never blocks on a full
                // pipe: with max_output 100, 90 kept and 64 new, 10 are kept and the cut flag is
                // set.
                const std::size_t room = options.max_output - std::min(options.max_output, sinks[i]->size());
                const std::size_t keep = std::min(room, static_cast<std::size_t>(got));
                sinks[i]->append(buf, keep);
                if (keep < static_cast<std::size_t>(got)) *cut[i] = true;
            } else if (got == 0 || errno != EINTR) {
                // End of file, or any error but EINTR, removes that pipe from the poll; EINTR is
                // retried on the next round.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // On timeout the child, and with new_session its group, is killed so the blocking waitpid
    // below returns promptly.
    if (output.timed_out && !reaped) {
        if (options.new_session) ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // Skipped when the stop_at_exit check already reaped the child.
    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
    state_->status = status;
    set_status(output, status);
    return output;
}

// Non-blocking check; an exited child is reaped here and its status kept for end().
bool Running::ended() {
    if (!state_ || state_->reaped) return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(state_->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // 0 means the child is still running.
    if (r == 0) return false;
    state_->reaped = true;
    state_->status = status;
    return true;
}

// Gives the child until grace runs out to exit, checking every 5 ms, then kills it with SIGKILL
// and reaps it; the Output carries only the status, no text.
Output Running::end(std::chrono::milliseconds grace) {
    Output output;
    if (!state_) return output;
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(state_->pid, SIGKILL);
            int status = 0;
            while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
            }
            state_->reaped = true;
            state_->status = status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    set_status(output, state_->status);
    return output;
}

// Fails only when the program could not be started; a timeout or non-zero exit is reported in the
// Output.
Result<Output> run(const std::vector<std::string>& argv, const Options& options) {
    Running running = TRY(start(argv, options));
    return running.wait();
}

namespace {
// The parent pid noted by end_with_parent, which the handler compares against.
pid_t served_parent = 0;

// When the thread that started this child ends, another thread of its
// process becomes the parent, whose id getppid() still answers; when the
// process ends, a reaper (init) does.
void on_parent_death(int) {
    // Exits only when the parent id has really changed; a SIGHUP from the starting thread's end,
    // or sent from elsewhere, is otherwise ignored. getppid and _exit are async-signal-safe.
    if (::getppid() != served_parent) ::_exit(1);
}
}  // namespace

// Called by a served child once it runs: records its parent, installs the handler, then unblocks
// SIGHUP, which run_child left blocked through exec, so a signal that came early is delivered now.
void end_with_parent() {
    served_parent = ::getppid();
    struct sigaction action {};
    action.sa_handler = on_parent_death;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes the child's interrupted system calls when the handler returns without
    // exiting.
    action.sa_flags = SA_RESTART;
    ::sigaction(kServedDeathSignal, &action, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, kServedDeathSignal);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
}

}  // namespace project::thelib::process
