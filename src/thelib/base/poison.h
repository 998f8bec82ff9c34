#pragma once
// A mutex around a value that is marked broken when a holder unwinds while
// holding it, and stays broken for the life of the process.
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace project::thelib {

template <class T>
class Poisonable {
public:
    template <class... Args>
    explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class Guard {
    public:
        Guard(Poisonable& owner) : owner_(&owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        ~Guard() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) owner_->broken_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        bool broken() const { return owner_->broken_; }
        void unlock() { lock_.unlock(); }

    private:
        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    // Takes the lock whatever its state; the guard tells whether it is broken.
    Guard lock() { return Guard(*this); }

    // Runs fn with the value; an exception thrown by fn marks the lock broken.
    template <class Fn>
    auto with(Fn&& fn) {
        Guard g(*this);
        return fn(*g);
    }

    bool is_broken() const { return broken_; }
    void mark_broken() { broken_ = true; }

private:
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    T value_;
};

// Takes the lock, retrying every 10 ms while it is broken, for up to 200 ms.
// Answers the sound guard, or nothing once the bound has passed.
template <class T>
std::optional<typename Poisonable<T>::Guard> lock_with_retry(Poisonable<T>& p) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (;;) {
        auto guard = p.lock();
        if (!guard.broken()) return std::optional<typename Poisonable<T>::Guard>(std::move(guard));
        if (clock::now() - start > std::chrono::milliseconds(200)) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace project::thelib
