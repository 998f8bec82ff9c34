#pragma once
// A fixed set of worker threads running posted tasks in order of posting.
// An idle worker is woken last-in first-out: calls made one after another
// keep landing on the worker that ran the one before, whose caches, thread
// buffers and core are still warm, instead of going round every thread.
// After a long task the worker gives the memory freed in the process back
// to the system.
// A task in a long wait (thelib/base/long_wait) does not count against the
// set: another worker, started when none is idle, takes the next task, so
// the workers that do not wait stay as many as the pool was made with.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "thelib/base/long_wait.h"

namespace project::main::worker_pool {

class WorkerPool : thelib::long_wait::Listener {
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
    // Wakes an idle worker for a waiting task, or starts one while fewer
    // workers than the pool's size are free of long waits.
    void dispatch(std::unique_lock<std::mutex>& lock);
    void start_worker();
    void began() noexcept override;
    void ended() noexcept override;

    const std::size_t size_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Worker*> idle_;  // the most recently idle last
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;     // running tasks in a long wait
    std::deque<Worker> workers_;  // grows only: a worker stays once started
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    bool joined_ = false;
};

}  // namespace project::main::worker_pool
