#include "main/console_io.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "thelib/fs/file_io.h"
#include "thelib/platform/heap.h"

namespace project::main::console_io {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;
// Reply lines this long are written from the caller's text rather than queued.
constexpr std::size_t kDirectLine = 64 * 1024;

// The line and its newline in one write where the pipe takes it.
void write_line(int fd, std::string_view line) {
    static const char newline = '\n';
    while (true) {
        iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(&newline), 1}};
        const ssize_t n = ::writev(fd, parts, 2);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the reader is gone: replies are dropped, calls still settle
        const auto written = static_cast<std::size_t>(n);
        if (written > line.size()) return;
        line.remove_prefix(written);  // the rest, or only the newline, next
    }
}

// A long line through a pipe of the default 64 KiB wakes the other side for
// every 16 pages; a pipe of 1 MiB (the usual limit for any user) moves the
// same text in less than half the time. Anything else is left as it is.
void widen_pipe([[maybe_unused]] int fd) {
#ifdef F_SETPIPE_SZ
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
}

}  // namespace

LineReader::LineReader(int fd) : fd_(fd) { widen_pipe(fd); }

bool LineReader::fill() {
    if (eof_) return false;
    if (dropping_) {
        buf_.clear();  // what was read of a dropped line goes
        pos_ = scanned_ = 0;
    } else if (pos_ > 0) {
        buf_.erase(0, pos_);
        scanned_ -= pos_;
        pos_ = 0;
    }
    // Room a long line needed is given back once it is read.
    if (buf_.empty() && buf_.capacity() > 4 * kReadBlock) std::string().swap(buf_);
    std::size_t old = buf_.size();
    // Room grows by doubling, so a long line is copied a bounded number of
    // times; a long line after a long one takes the room that one needed at once.
    if (buf_.capacity() - old < kReadBlock) {
        std::size_t room = std::max(old * 2, old + kReadBlock);
        if (old >= kReadBlock) room = std::max(room, grown_to_);
        try {
            std::string bigger = thelib::platform::heap::long_room(room);
            bigger.append(buf_);
            buf_.swap(bigger);
        } catch (const std::bad_alloc&) {
            // A line longer than memory holds is read past and answered as dropped.
            dropping_ = true;
            pos_ = scanned_ = old = 0;
            grown_to_ = 0;
            std::string().swap(buf_);
            buf_.reserve(kReadBlock);
        }
    }
    ssize_t n = 0;
    buf_.resize_and_overwrite(buf_.capacity(), [&](char* p, std::size_t room) {
        do n = ::read(fd_, p + old, room - old);
        while (n < 0 && errno == EINTR);
        return old + static_cast<std::size_t>(n > 0 ? n : 0);
    });
    if (n <= 0) eof_ = true;
    return n > 0;
}

bool LineReader::has_line() {
    if (scanned_ < buf_.size() && std::memchr(buf_.data() + scanned_, '\n', buf_.size() - scanned_)) return true;
    scanned_ = buf_.size();
    return false;
}

std::string LineReader::take(std::string_view line) {
    if (line.size() < kReadBlock) return std::string(line);
    const std::size_t start = static_cast<std::size_t>(line.data() - buf_.data());
    // What follows the line stays to be read.
    std::string rest = thelib::platform::heap::long_room(buf_.size() - pos_);
    rest.append(std::string_view(buf_).substr(pos_));
    std::string out = std::move(buf_);
    grown_to_ = out.capacity();
    if (start > 0) std::memmove(out.data(), out.data() + start, line.size());
    out.resize(line.size());
    buf_ = std::move(rest);
    scanned_ -= pos_;
    pos_ = 0;
    return out;
}

bool LineReader::next(std::string_view& line) {
    dropped_ = false;
    while (true) {
        const void* nl = scanned_ < buf_.size() ? std::memchr(buf_.data() + scanned_, '\n', buf_.size() - scanned_) : nullptr;
        if (nl) {
            const std::size_t end = static_cast<const char*>(nl) - buf_.data();
            line = std::string_view(buf_).substr(pos_, end - pos_);
            pos_ = scanned_ = end + 1;
            if (dropping_) give_dropped(line);
            return true;
        }
        scanned_ = buf_.size();
        if (!fill()) {
            if (pos_ >= buf_.size() && !dropping_) return false;
            line = std::string_view(buf_).substr(pos_);
            pos_ = scanned_ = buf_.size();
            if (dropping_) give_dropped(line);
            return true;
        }
    }
}

void LineReader::give_dropped(std::string_view& line) {
    dropping_ = false;
    dropped_ = true;
    line = {};
}

ReplyWriter::ReplyWriter(int fd, std::size_t max_calls, std::size_t max_bytes)
    : fd_(fd), max_calls_(max_calls), max_bytes_(max_bytes) {
    widen_pipe(fd);
}

void ReplyWriter::admit(std::size_t request_bytes, const std::function<void()>& before_waiting) {
    std::unique_lock lock(mutex_);
    auto has_room = [&] { return calls_ == 0 || (calls_ < max_calls_ && bytes_ + request_bytes <= max_bytes_); };
    if (!has_room()) {
        if (before_waiting) {
            lock.unlock();
            before_waiting();
            lock.lock();
        }
        ++admit_waiting_;
        room_.wait(lock, has_room);
        --admit_waiting_;
    }
    ++calls_;
    bytes_ += request_bytes;
}

void ReplyWriter::reply(std::string_view line, std::size_t request_bytes) {
    std::unique_lock lock(mutex_);
    if (writing_ || line.size() < kDirectLine) {
        // Room first: a line that cannot be queued leaves nothing behind.
        queue_.reserve(queue_.size() + line.size() + 1);
        queue_.append(line);
        queue_ += '\n';
        ++queued_calls_;
        queued_bytes_ += request_bytes;
        if (writing_) return;
        writing_ = true;
    } else {
        // Nothing waits in the queue while no write is in progress, so a long
        // line goes out first, without being copied.
        writing_ = true;
        lock.unlock();
        write_line(fd_, line);
        lock.lock();
        settle(1, request_bytes);
    }
    while (!queue_.empty()) {
        batch_.swap(queue_);
        const std::size_t calls = queued_calls_, bytes = queued_bytes_;
        queued_calls_ = queued_bytes_ = 0;
        lock.unlock();
        (void)thelib::file_io::write_all(fd_, batch_);  // a reader that is gone loses its replies
        batch_.clear();
        if (batch_.capacity() > (std::size_t{1} << 20)) std::string().swap(batch_);
        lock.lock();
        settle(calls, bytes);
    }
    writing_ = false;
    if (drain_waiting_ > 0) written_.notify_all();
}

void ReplyWriter::settle(std::size_t calls, std::size_t bytes) {
    calls_ -= calls;
    bytes_ -= bytes;
    if (admit_waiting_ > 0) room_.notify_all();
}

void ReplyWriter::drain() {
    std::unique_lock lock(mutex_);
    ++drain_waiting_;
    written_.wait(lock, [&] { return queue_.empty() && !writing_; });
    --drain_waiting_;
}

}  // namespace project::main::console_io
