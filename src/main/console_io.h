#pragma once
// The console's two streams: request lines read in large blocks, and reply
// lines written in batches, in the order the calls completed, with a bound on
// the calls read but not yet answered.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace project::main::console_io {

// Lines as std::getline splits them; a last line without its newline counts.
class LineReader {
public:
    explicit LineReader(int fd);
    // False at the end of the input (or on a read error). The line is a view
    // into the reader's buffer, valid until the next call. A line longer than
    // memory can hold is read past and given empty, with dropped() true.
    bool next(std::string_view& line);
    bool dropped() const { return dropped_; }
    // Whether a whole line is already read, so next() will not wait.
    bool has_line();
    // The line next() just gave, as a text of its own. A long line takes the
    // buffer it was read into with it instead of being copied out.
    std::string take(std::string_view line);

private:
    bool fill();
    void give_dropped(std::string_view& line);
    const int fd_;
    std::string buf_;
    std::size_t pos_ = 0, scanned_ = 0;
    std::size_t grown_to_ = 0;  // the room the last long line needed
    bool eof_ = false;
    bool dropping_ = false, dropped_ = false;
};

class ReplyWriter {
public:
    // Calls are admitted while fewer than max_calls are in flight and their
    // request lines take less than max_bytes (one call is always admitted).
    ReplyWriter(int fd, std::size_t max_calls, std::size_t max_bytes);
    ReplyWriter(const ReplyWriter&) = delete;
    ReplyWriter& operator=(const ReplyWriter&) = delete;

    // Waits for room (calling before_waiting first), then counts one call of
    // that request size in flight.
    void admit(std::size_t request_bytes, const std::function<void()>& before_waiting = {});
    // The admitted call's reply line (without the newline). The thread that
    // finds no write in progress writes every queued line, later ones
    // included, until none is left; others only queue theirs. A call's room
    // is given back once its line is written, so a reader of replies that
    // falls behind holds calls in flight instead of letting replies pile up.
    void reply(std::string_view line, std::size_t request_bytes);
    // Returns once every queued line is written.
    void drain();

private:
    // Written calls leave the in-flight count; the mutex is held.
    void settle(std::size_t calls, std::size_t bytes);
    const int fd_;
    const std::size_t max_calls_, max_bytes_;
    std::mutex mutex_;
    std::condition_variable room_, written_;
    std::string queue_, batch_;
    std::size_t queued_calls_ = 0, queued_bytes_ = 0;
    std::size_t calls_ = 0, bytes_ = 0;  // in flight
    bool writing_ = false;
    int admit_waiting_ = 0, drain_waiting_ = 0;
};

}  // namespace project::main::console_io
