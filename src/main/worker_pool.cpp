#include "main/worker_pool.h"

#include <malloc.h>

#include <chrono>

namespace project::main::worker_pool {

namespace {
// A call that ran this long may have used a lot of memory: what it freed goes
// back to the system after it. Shorter calls leave the allocator as it is.
constexpr std::chrono::milliseconds kLongTask{50};
}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : workers_(threads == 0 ? 1 : threads) {
    threads_.reserve(workers_.size());
    for (auto& w : workers_) threads_.emplace_back([this, &w] { run(w); });
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::wake_one(std::unique_lock<std::mutex>&) {
    if (idle_.empty()) return;
    Worker* w = idle_.back();
    idle_.pop_back();
    w->woken = true;
    w->wake.notify_one();
}

void WorkerPool::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (joined_) return;
    tasks_.push_back(std::move(task));
    wake_one(lock);
}

void WorkerPool::post_all(std::vector<std::function<void()>>& tasks) {
    std::unique_lock lock(mutex_);
    if (joined_) return;
    for (auto& t : tasks) {
        tasks_.push_back(std::move(t));
        wake_one(lock);
    }
}

bool WorkerPool::idle() {
    std::lock_guard lock(mutex_);
    return tasks_.empty() && running_ == 0;
}

void WorkerPool::run(Worker& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            task();
            task = nullptr;  // its captures go before the next wait
            if (std::chrono::steady_clock::now() - start >= kLongTask) ::malloc_trim(0);
            lock.lock();
            --running_;
            continue;
        }
        if (stopping_) return;
        self.woken = false;
        idle_.push_back(&self);
        self.wake.wait(lock, [&] { return self.woken; });
    }
}

void WorkerPool::join() {
    {
        std::unique_lock lock(mutex_);
        if (joined_) return;
        stopping_ = true;
        while (!idle_.empty()) wake_one(lock);
    }
    // A running task may still post: the worker that runs it takes it after.
    for (auto& t : threads_) t.join();
    std::unique_lock lock(mutex_);
    joined_ = true;
}

}  // namespace project::main::worker_pool
