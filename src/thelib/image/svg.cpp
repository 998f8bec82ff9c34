#include "thelib/image/svg.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "thelib/base/long_wait.h"
#include "thelib/base/os_error.h"
#include "thelib/base/parallel.h"
#include "thelib/base/unique_fd.h"
#include "thelib/image/svg_draw.h"
#include "thelib/platform/heap.h"
#include "thelib/platform/platform.h"
#include "thelib/proc/process.h"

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

// Whether fd has something to read by then.
bool readable_by(int fd, Clock::time_point until) {
    const auto spin_until = Clock::now() + kSpin;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) return true;
        if (Clock::now() >= spin_until) return wait_for(fd, POLLIN, until);
        std::this_thread::yield();
    }
}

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
    platform::heap::for_renderer();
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
    process::Running child;
    UniqueFd fd;
};

Result<Renderer> start_renderer() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail("SVG rendering failed: the renderer could not be started: " + last_os_error());
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    process::Options options;
    options.serve_fd = theirs.get();
    auto child = process::start({platform::own_image_path(), std::string(kRendererArgument)}, options);
    if (!child) return fail("SVG rendering failed: the renderer could not be started: " + child.error());
    ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
    return Renderer{std::move(*child), std::move(ours)};
}

std::string ended_text(const process::Output& end) {
    std::string how = "without answering";
    if (end.signal) {
        const char* name = sigabbrev_np(end.signal);
        how = name ? "on signal SIG" + std::string(name) : "on signal " + std::to_string(end.signal);
    } else if (end.exited) {
        how = "with exit status " + std::to_string(end.exit_code);
    }
    return "SVG rendering failed: the renderer ended " + how + " while drawing this document";
}

std::string limit_text(std::int64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// How long a document draws before it counts as slow.
constexpr auto kSlowAfter = std::chrono::milliseconds(200);

// Renderers kept warm between calls. Documents that draw at once take at most
// one renderer per core; one still drawing after kSlowAfter gives its core's
// place to the next call, for which a renderer beside it starts, up to twice
// the cores in all: a few long documents never hold up the short ones.
class Pool {
public:
    Result<Renderer> take() {
        std::unique_lock lock(mutex_);
        // Waiting for a place is waiting on the renderers' drawings: the
        // pool runs other calls meanwhile.
        std::optional<long_wait::Scope> waiting;
        for (;;) {
            if (quick_ < parallel::cores()) {
                while (!idle_.empty()) {
                    Renderer r = std::move(idle_.back());
                    idle_.pop_back();
                    if (!r.child.ended()) {
                        ++quick_;
                        return r;
                    }
                    --alive_;
                }
                if (alive_ < 2 * parallel::cores()) {
                    ++alive_;
                    ++quick_;
                    lock.unlock();
                    try {
                        auto started = start_renderer();
                        if (!started) lost(false);
                        return started;
                    } catch (...) {
                        lost(false);
                        throw;
                    }
                }
            }
            if (!waiting) waiting.emplace();
            freed_.wait(lock);
        }
    }

    // The call's document has drawn for kSlowAfter.
    void turned_slow() {
        {
            std::lock_guard lock(mutex_);
            --quick_;
        }
        freed_.notify_one();
    }

    void put_back(Renderer r, bool slow) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(r));
            if (!slow) --quick_;
        }
        freed_.notify_one();
    }

    // The renderer ended or was stopped: its place is free.
    void lost(bool slow) {
        {
            std::lock_guard lock(mutex_);
            --alive_;
            if (!slow) --quick_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Renderer> idle_;
    std::size_t alive_ = 0;
    std::size_t quick_ = 0;  // taken by calls whose document has not turned slow
};

Pool& pool() {
    // Never destroyed: the renderers end with this process.
    static Pool* const p = new Pool;
    return *p;
}

// A renderer taken for one call. Its place goes back to the pool however the
// call ends; one not put back is killed with its `child`.
struct Lease {
    Renderer renderer;
    bool slow = false;
    bool put_back = false;
    ~Lease() {
        if (!put_back) pool().lost(slow);
    }
};

}  // namespace

Result<Rendered> svg_to_png(std::string_view svg, std::uint32_t width, std::uint32_t height) {
    if (svg.size() > static_cast<std::size_t>(INT_MAX)) return fail("The SVG document is too large");
    Lease lease{TRY(pool().take())};
    Renderer& r = lease.renderer;
    const std::int64_t limit = time_limit_ms.load();
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::milliseconds(limit);
    const Request q{width, height, svg.size()};
    Reply a;
    Io io = send_all(r.fd.get(), &q, sizeof q, svg.data(), svg.size(), deadline);
    // A slow document's call gives way, both its renderer's place and its
    // worker, while it waits for the drawing.
    std::optional<long_wait::Scope> waiting;
    if (io == Io::done && !readable_by(r.fd.get(), std::min(deadline, started + kSlowAfter)) && Clock::now() < deadline) {
        lease.slow = true;
        pool().turned_slow();
        waiting.emplace();
    }
    if (io == Io::done) io = receive_all(r.fd.get(), &a, sizeof a, deadline);
    if (io == Io::done && a.size > kMaxReply) io = Io::closed;
    std::vector<std::uint8_t> body;
    if (io == Io::done) {
        body.resize(a.size);
        io = receive_all(r.fd.get(), body.data(), body.size(), deadline);
    }
    waiting.reset();
    if (io == Io::timed_out) {
        r.child.end(std::chrono::milliseconds(0));
        return fail("SVG rendering failed: the document took longer than " + limit_text(limit) +
                    " to draw, and its renderer was stopped");
    }
    if (io == Io::closed) {
        // It is ending, or is stopped when it does not end within a second.
        r.fd.reset();
        return fail(ended_text(r.child.end(std::chrono::seconds(1))));
    }
    pool().put_back(std::move(r), lease.slow);
    lease.put_back = true;
    if (!a.ok) return fail(std::string(body.begin(), body.end()));
    return Rendered{a.width, a.height, std::move(body)};
}

namespace {

// Every program of ours links this file: started again as a renderer (its own
// image with kRendererArgument alone), it serves calls on standard input
// until the caller goes, and ends there, before main. The C library hands
// initialisers the program's arguments. The drawing uses no object of ours
// that is set up at start-up (only function-local ones), so what other files
// set up after this runs does not matter.
__attribute__((constructor)) void serve_if_renderer(int argc, char** argv, char**) {
    if (argc != 2 || argv[1] != kRendererArgument) return;
    process::end_with_parent();
    ::prctl(PR_SET_NAME, kRendererName);
    ::_exit(serve(STDIN_FILENO));
}

}  // namespace

void set_time_limit(std::chrono::milliseconds limit) { time_limit_ms.store(std::max<std::int64_t>(limit.count(), 1)); }

}  // namespace project::thelib::svg
