/*
 * Keeps a process-wide pool of detached threads that run indexed tasks alongside the calling
 * thread, and a process-wide cache of idle libdeflate compressors by level. run_all wraps a call
 * in a Job whose tasks are claimed through an atomic counter. The job is queued for the pool only
 * when it has more than one task, the caller claims tasks too, and it then waits for every claimed
 * task before rethrowing the first error. Compressor borrows a cached compressor for its level or
 * allocates one, and gives it back when destroyed.
 */
#include "thelib/image/png_opt/workers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <libdeflate.h>

#include "thelib/base/parallel.h"

namespace project::thelib::png_opt {

namespace {

struct Job {
    const std::function<void(std::size_t)>* fn = nullptr;
    std::size_t n = 0;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr error;

    // Runs one task; false when none is left to claim.
    bool run_one() {
        // fetch_add gives each index to exactly one thread. The check against n comes before fn is
        // used, so a worker still holding the job after run has returned only gets false.
        const std::size_t i = next.fetch_add(1);
        if (i >= n) return false;
        std::exception_ptr caught;
        try {
            (*fn)(i);
        } catch (...) {
            caught = std::current_exception();
        }
        std::lock_guard lock(mutex);
        // Only the first error is kept; later ones are dropped.
        if (caught && !error) error = caught;
        if (++done == n) finished.notify_all();
        return true;
    }
};

class Workers {
public:
    static Workers& get() {
        // Never destroyed: the threads live as long as the process.
        static Workers* workers = new Workers;
        return *workers;
    }

    std::size_t count() const { return threads_ + 1; }

    void run(std::size_t n, const std::function<void(std::size_t)>& fn) {
        // Shared so that a worker that took the job from the queue can still hold it after run
        // returns.
        auto job = std::make_shared<Job>();
        job->fn = &fn;
        job->n = n;
        if (n > 1) {
            std::lock_guard lock(mutex_);
            queue_.push_back(job);
            wake_.notify_all();
        }
        // The caller claims tasks as well, so a task that calls run_all still makes progress when
        // every worker is busy.
        while (job->run_one()) {
        }
        // Once nothing is left to claim, the job leaves the queue; tasks other threads have
        // claimed may still be running, hence the wait.
        retire(job);
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->done == job->n; });
        if (job->error) std::rethrow_exception(job->error);
    }

private:
    // One thread fewer than the cores, since the calling thread is the last one.
    Workers() : threads_(parallel::cores() - 1) {
        for (std::size_t i = 0; i < threads_; ++i) std::thread([this] { serve(); }).detach();
    }

    void retire(const std::shared_ptr<Job>& job) {
        std::lock_guard lock(mutex_);
        auto it = std::find(queue_.begin(), queue_.end(), job);
        if (it != queue_.end()) queue_.erase(it);
    }

    void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                job = queue_.front();
            }
            // One task per pass through the lock; an exhausted job is retired, and a retire that
            // finds it already gone does nothing.
            if (!job->run_one()) retire(job);
        }
    }

    std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
};

// Idle compressors by level. The slow levels' take several megabytes each:
// at most kKept of each are kept. They are freed at exit; one given back
// after that is freed at once.
constexpr std::size_t kKept = 8;
struct Idle {
    std::mutex mutex;
    bool closed = false;
    // Indexed by level, 0 to 12.
    std::array<std::vector<libdeflate_compressor*>, 13> by_level;
};

Idle& idle() {
    // Never destroyed: a worker may give a compressor back while the process exits.
    static Idle* kept = [] {
        auto* made = new Idle;
        std::atexit([] {
            Idle& all = idle();
            std::lock_guard lock(all.mutex);
            // After this point, compressors given back are freed instead of kept.
            all.closed = true;
            for (auto& level : all.by_level) {
                for (libdeflate_compressor* c : level) libdeflate_free_compressor(c);
                level.clear();
            }
        });
        return made;
    }();
    return *kept;
}

}  // namespace

void run_all(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    Workers::get().run(n, fn);
}

std::size_t worker_count() { return Workers::get().count(); }

Compressor::Compressor(int level) : level_(level), c_(nullptr) {
    {
        Idle& all = idle();
        std::lock_guard lock(all.mutex);
        // at() throws for a level outside 0 to 12.
        auto& kept = all.by_level.at(static_cast<std::size_t>(level));
        if (!kept.empty()) {
            c_ = kept.back();
            kept.pop_back();
            return;
        }
    }
    // May be null when allocation fails, which get() then reports.
    c_ = libdeflate_alloc_compressor(level);
}

Compressor::~Compressor() {
    if (!c_) return;
    {
        Idle& all = idle();
        std::lock_guard lock(all.mutex);
        auto& kept = all.by_level[static_cast<std::size_t>(level_)];
        if (!all.closed && kept.size() < kKept) {
            kept.push_back(c_);
            return;
        }
    }
    libdeflate_free_compressor(c_);
}

}  // namespace project::thelib::png_opt
