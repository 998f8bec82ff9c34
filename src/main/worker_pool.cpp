#include "main/worker_pool.h"

#include <chrono>
#include <system_error>

#include "thelib/platform/heap.h"

namespace project::main::worker_pool {

namespace {
// Workers started beside tasks in long waits stay within this many times the
// pool's size; past that, a wait holds its worker.
constexpr std::size_t kMostThreadsPerWorker = 8;
}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : size_(threads == 0 ? 1 : threads) {
    std::lock_guard lock(mutex_);
    threads_.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) start_worker();
}

WorkerPool::~WorkerPool() { join(); }

// Under the mutex.
void WorkerPool::start_worker() {
    Worker& w = workers_.emplace_back();
    try {
        threads_.emplace_back([this, &w] { run(w); });
    } catch (const std::system_error&) {
        workers_.pop_back();  // fewer workers: the others take the tasks
    }
}

void WorkerPool::dispatch(std::unique_lock<std::mutex>&) {
    if (!idle_.empty()) {
        Worker* w = idle_.back();
        idle_.pop_back();
        w->woken = true;
        w->wake.notify_one();
    } else if (!stopping_ && threads_.size() - waiting_ < size_ && threads_.size() < kMostThreadsPerWorker * size_) {
        start_worker();
    }
}

void WorkerPool::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (joined_) return;
    tasks_.push_back(std::move(task));
    dispatch(lock);
}

void WorkerPool::post_all(std::vector<std::function<void()>>& tasks) {
    std::unique_lock lock(mutex_);
    if (joined_) return;
    for (auto& t : tasks) {
        tasks_.push_back(std::move(t));
        dispatch(lock);
    }
}

bool WorkerPool::idle() {
    std::lock_guard lock(mutex_);
    return tasks_.empty() && running_ == 0;
}

void WorkerPool::began() noexcept {
    std::unique_lock lock(mutex_);
    ++waiting_;
    if (!tasks_.empty()) dispatch(lock);
}

void WorkerPool::ended() noexcept {
    std::lock_guard lock(mutex_);
    --waiting_;
}

void WorkerPool::run(Worker& self) {
    thelib::long_wait::listen(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!tasks_.empty() && running_ - waiting_ < size_) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            task();
            task = nullptr;  // its captures go before the next wait
            thelib::platform::heap::after_call(std::chrono::steady_clock::now() - start);
            lock.lock();
            --running_;
            continue;
        }
        if (stopping_ && tasks_.empty()) {
            // Workers that went idle while the last tasks ran end too.
            while (!idle_.empty()) dispatch(lock);
            return;
        }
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
        while (!idle_.empty()) dispatch(lock);
    }
    // A running task may still post: the worker that runs it takes it after.
    // No worker starts once stopping, so the list stays as it is.
    for (auto& t : threads_) t.join();
    std::unique_lock lock(mutex_);
    joined_ = true;
}

}  // namespace project::main::worker_pool
