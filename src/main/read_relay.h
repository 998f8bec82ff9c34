#pragma once
// Reading a console's requests, handed between two threads. The reading
// thread may run a call itself, which spares waking a worker for it; should
// the call outlast a short patience, a second thread, asleep on a timer until
// then, takes over the reading, and the first one becomes the sleeper once
// its call is done. Only the thread that reads runs the reader.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace project::main::read_relay {

class ReadRelay {
public:
    explicit ReadRelay(std::chrono::microseconds patience);
    ~ReadRelay();
    ReadRelay(const ReadRelay&) = delete;
    ReadRelay& operator=(const ReadRelay&) = delete;

    // Whether the reader may lend a call now: the timer could be made, the
    // other thread is not still running a call lent before (two long calls
    // would hold up the reading), and the call that ended last was short. A
    // run of long calls goes to the pool, whose worker stays warm, instead of
    // moving the reading at every call.
    bool can_lend();
    // A call ended after that long (lent ones are noted by lend()).
    void note_call(std::chrono::steady_clock::duration took);
    // Runs `reader` on this thread. The reader answers true at the end of its
    // input, and false right after lend() answered false; the other thread
    // then runs it anew, from where the input stands. Returns once the input
    // has ended and the other thread is done.
    void run(const std::function<bool()>& reader);
    // For the reader: runs `call` on this thread. False when another thread
    // took over the reading meanwhile, and the reader must return.
    bool lend(const std::function<void()>& call);

private:
    void serve(const std::function<bool()>& reader, bool reading);
    void arm(std::chrono::nanoseconds after);
    void wait_for_timer();

    const std::chrono::microseconds patience_;
    int timer_ = -1;
    std::mutex mutex_;
    bool lending_ = false;  // the reading thread runs a call and may lose the reading
    bool running_ = false;  // a lent call runs
    bool ended_ = false;
    std::atomic<bool> last_long_{false};
};

}  // namespace project::main::read_relay
