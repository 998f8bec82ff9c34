#pragma once
// A fixed set of worker threads running posted tasks in order of posting.
// An idle worker is woken last-in first-out: calls made one after another
// keep landing on the worker that ran the one before, whose caches, thread
// buffers and core are still warm, instead of going round every thread.
// After a long task the worker gives the memory freed in the process back
// to the system.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace project::main::worker_pool {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);
    // Posts all of them, waking at most one worker per task.
    void post_all(std::vector<std::function<void()>>& tasks);
    // Whether no task waits or runs.
    bool idle();
    // Runs every task posted so far (and those they post), then stops the
    // workers. Posts after that are dropped. Not for a task to call.
    void join();

private:
    struct Worker {
        std::condition_variable wake;
        bool woken = false;
    };
    void run(Worker& self);
    void wake_one(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Worker*> idle_;  // the most recently idle last
    std::size_t running_ = 0;
    std::vector<Worker> workers_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    bool joined_ = false;
};

}  // namespace project::main::worker_pool
