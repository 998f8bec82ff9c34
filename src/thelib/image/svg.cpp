#include "thelib/image/svg.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "thelib/base/os_error.h"
#include "thelib/base/parallel.h"
#include "thelib/base/unique_fd.h"
#include "thelib/image/svg_draw.h"
#include "thelib/platform/platform.h"

extern char** environ;

namespace project::thelib::svg {

namespace {

using Clock = std::chrono::steady_clock;

// Sent before each document.
struct Request {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t size = 0;
};

// Sent before the PNG bytes, or before the error text when `ok` is 0.
struct Reply {
    std::uint32_t ok = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t unused = 0;
    std::uint64_t size = 0;
};

// Beyond the largest PNG of the largest image that is drawn.
constexpr std::uint64_t kMaxReply = std::uint64_t{3} << 30;

std::atomic<std::int64_t> time_limit_ms{60'000};

// Both sides: the renderer's has no deadline; the caller's is non-blocking,
// with one deadline for the whole call.
enum class Io { done, closed, timed_out };

constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Waits for `events` on fd; false once the deadline has passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // the next call reports it
    }
}

// A header and its body go in one call where the channel takes them, so the
// other side wakes once.
Io send_all(int fd, const void* head, std::size_t head_size, const void* body, std::size_t body_size,
            Clock::time_point deadline) {
    iovec parts[2] = {{const_cast<void*>(head), head_size}, {const_cast<void*>(body), body_size}};
    std::size_t first = 0;
    while (first < 2) {
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr m{};
        m.msg_iov = parts + first;
        m.msg_iovlen = 2 - first;
        ssize_t put = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (put > 0) {
            for (std::size_t i = first; i < 2 && put > 0; ++i) {
                const std::size_t taken = std::min(static_cast<std::size_t>(put), parts[i].iov_len);
                parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + taken;
                parts[i].iov_len -= taken;
                put -= static_cast<ssize_t>(taken);
            }
        } else if (put < 0 && errno == EINTR) {
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, deadline)) return Io::timed_out;
        } else {
            return Io::closed;
        }
    }
    return Io::done;
}

// Waking a process that sleeps (its core idle) costs more than many icons
// take to draw, so each side keeps asking, giving way to other threads, for a
// short while before it sleeps: the caller for its reply, the renderer for the
// next call of a series.
constexpr auto kSpin = std::chrono::microseconds(500);

Io receive_all(int fd, void* data, std::size_t n, Clock::time_point deadline) {
    auto* p = static_cast<char*>(data);
    const auto spin_until = Clock::now() + kSpin;
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
        if (got > 0) {
            p += got;
            n -= static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Clock::now() < spin_until) {
                std::this_thread::yield();
                continue;
            }
            if (!wait_for(fd, POLLIN, deadline)) return Io::timed_out;
        } else {
            return Io::closed;
        }
    }
    return Io::done;
}

int serve(int fd) {
    std::signal(SIGPIPE, SIG_IGN);
    // As in the application: image-sized blocks come from the heap, and some
    // freed room stays for the next document instead of being mapped afresh.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    for (;;) {
        Request q;
        if (receive_all(fd, &q, sizeof q, kNoDeadline) != Io::done) return 0;  // the caller has gone
        if (q.size > static_cast<std::uint64_t>(INT_MAX)) return 1;
        std::string svg(q.size, '\0');
        if (receive_all(fd, svg.data(), svg.size(), kNoDeadline) != Io::done) return 1;
        auto drawn = svg_draw::draw(svg, q.width, q.height);
        svg = std::string();
        Reply a;
        const void* body = nullptr;
        if (drawn) {
            a.ok = 1;
            a.width = drawn->width;
            a.height = drawn->height;
            a.size = drawn->png.size();
            body = drawn->png.data();
        } else {
            a.size = drawn.error().size();
            body = drawn.error().data();
        }
        if (send_all(fd, &a, sizeof a, body, a.size, kNoDeadline) != Io::done) return 1;
    }
}

struct Renderer {
    pid_t pid = -1;
    UniqueFd fd;
};

Result<Renderer> start_renderer() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail("SVG rendering failed: the renderer could not be started: " + last_os_error());
    Renderer r;
    r.fd = UniqueFd(pair[0]);
    UniqueFd theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    // Standard output may be a console's reply stream.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string exe = platform::own_image_path();
    const std::string arg(kRendererArgument);
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    const int rc = ::posix_spawn(&r.pid, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail("SVG rendering failed: the renderer could not be started: " + os_error_text(rc));
    ::fcntl(r.fd.get(), F_SETFL, O_NONBLOCK);
    return r;
}

// Whether a renderer that sat idle is still there (one that ended is reaped).
bool still_running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Reaps a renderer whose channel closed: it is ending, or is killed when it
// does not end within a second.
int reap(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string ended_text(int status) {
    std::string how = "without answering";
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        how = name ? "on signal SIG" + std::string(name) : "on signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        how = "with exit status " + std::to_string(WEXITSTATUS(status));
    }
    return "SVG rendering failed: the renderer ended " + how + " while drawing this document";
}

std::string limit_text(std::int64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Renderers kept warm between calls, at most one per core.
class Pool {
public:
    Result<Renderer> take() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!idle_.empty()) {
                Renderer r = std::move(idle_.back());
                idle_.pop_back();
                if (still_running(r.pid)) return r;
                --alive_;
            }
            if (alive_ < parallel::cores()) {
                ++alive_;
                lock.unlock();
                auto started = start_renderer();
                if (!started) lost();
                return started;
            }
            freed_.wait(lock);
        }
    }

    void put_back(Renderer r) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(r));
        }
        freed_.notify_one();
    }

    void lost() {
        {
            std::lock_guard lock(mutex_);
            --alive_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Renderer> idle_;
    std::size_t alive_ = 0;
};

Pool& pool() {
    // Never destroyed: a renderer ends by itself when our end of its channel closes at exit.
    static Pool* const p = new Pool;
    return *p;
}

}  // namespace

Result<Rendered> svg_to_png(std::string_view svg, std::uint32_t width, std::uint32_t height) {
    if (svg.size() > static_cast<std::size_t>(INT_MAX)) return fail("The SVG document is too large");
    Renderer r = TRY(pool().take());
    const std::int64_t limit = time_limit_ms.load();
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit);
    const Request q{width, height, svg.size()};
    Reply a;
    Io io = send_all(r.fd.get(), &q, sizeof q, svg.data(), svg.size(), deadline);
    if (io == Io::done) io = receive_all(r.fd.get(), &a, sizeof a, deadline);
    if (io == Io::done && a.size > kMaxReply) io = Io::closed;
    std::vector<std::uint8_t> body;
    if (io == Io::done) {
        body.resize(a.size);
        io = receive_all(r.fd.get(), body.data(), body.size(), deadline);
    }
    if (io == Io::timed_out) {
        ::kill(r.pid, SIGKILL);
        reap(r.pid);
        pool().lost();
        return fail("SVG rendering failed: the document took longer than " + limit_text(limit) +
                    " to draw, and its renderer was stopped");
    }
    if (io == Io::closed) {
        r.fd.reset();
        const int status = reap(r.pid);
        pool().lost();
        return fail(ended_text(status));
    }
    pool().put_back(std::move(r));
    if (!a.ok) return fail(std::string(body.begin(), body.end()));
    return Rendered{a.width, a.height, std::move(body)};
}

std::optional<int> serve_if_renderer(int argc, char** argv) {
    if (argc == 2 && argv[1] == kRendererArgument) return serve(STDIN_FILENO);
    return std::nullopt;
}

void set_time_limit(std::chrono::milliseconds limit) { time_limit_ms.store(std::max<std::int64_t>(limit.count(), 1)); }

}  // namespace project::thelib::svg
