/*
 * Hands the reading of a console's input between two threads, with a timerfd as the sleeper's
 * alarm. run() starts a second thread that sleeps on the timer while this one reads. lend() arms
 * the timer for the patience and runs a call; if the timer fires while lending_ is still set, the
 * sleeper clears it and takes over the reading. All three flags change under mutex_.
 */
#include "main/read_relay.h"

#include <cerrno>
#include <cstdint>
#include <thread>

#include <sys/timerfd.h>
#include <unistd.h>

namespace project::main::read_relay {

ReadRelay::ReadRelay(std::chrono::microseconds patience)
    : patience_(patience), timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {}

ReadRelay::~ReadRelay() {
    if (timer_ >= 0) ::close(timer_);
}

void ReadRelay::arm(std::chrono::nanoseconds after) {
    itimerspec spec{};
    // For 2.5 s, tv_sec is 2 and tv_nsec is 500000000; it_interval stays zero, so each arming
    // fires once.
    spec.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
    (void)::timerfd_settime(timer_, 0, &spec, nullptr);
}

void ReadRelay::wait_for_timer() {
    std::uint64_t expired = 0;
    // The read blocks until the timer expires and is retried when a signal interrupts it.
    while (::read(timer_, &expired, sizeof expired) < 0 && errno == EINTR) {
    }
}

bool ReadRelay::can_lend() {
    if (timer_ < 0) return false;
    if (last_long_.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(mutex_);
    return !running_;
}

void ReadRelay::note_call(std::chrono::steady_clock::duration took) {
    last_long_.store(took > patience_, std::memory_order_relaxed);
}

void ReadRelay::run(const std::function<bool()>& reader) {
    if (timer_ < 0) {
        // With no timer, can_lend answers false and nothing is lent, so the reader runs here until
        // its input ends.
        while (!reader()) {
        }
        return;
    }
    std::thread other([&] { serve(reader, false); });
    serve(reader, true);
    other.join();
}

void ReadRelay::serve(const std::function<bool()>& reader, bool reading) {
    for (;;) {
        while (!reading) {
            {
                std::lock_guard lock(mutex_);
                if (ended_) return;
            }
            wait_for_timer();
            std::lock_guard lock(mutex_);
            if (ended_) return;
            // A timer left set by an earlier short call finds lending_ cleared, and the sleeper
            // goes back to waiting.
            if (lending_) {
                lending_ = false;
                reading = true;
            }
        }
        if (reader()) {
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
            }
            arm(std::chrono::nanoseconds(1));  // wakes the sleeper, which sees the end
            return;
        }
        reading = false;
    }
}

bool ReadRelay::lend(const std::function<void()>& call) {
    {
        std::lock_guard lock(mutex_);
        lending_ = running_ = true;
    }
    arm(patience_);
    const auto start = std::chrono::steady_clock::now();
    call();
    note_call(std::chrono::steady_clock::now() - start);
    // The timer stays set: the next call sets it again, and should it go off
    // first, the sleeper finds nothing lent. Disarming would cost a system
    // call for every call.
    std::lock_guard lock(mutex_);
    running_ = false;
    // The sleeper cleared lending_ and now reads, so the reader must return.
    if (!lending_) return false;
    lending_ = false;
    return true;
}

}  // namespace project::main::read_relay
