#include "thelib/base/parallel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace project::thelib::parallel {

namespace {

// One call's indices: taken one at a time by whoever comes first.
struct Batch {
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;  // under the pool's mutex
    std::condition_variable finished;
    // The first piece's exception, rethrown to the caller; later pieces are
    // skipped. Read by the caller once every piece is counted done.
    std::atomic<bool> failed{false};
    std::exception_ptr error;

    // Runs indices until none is left; answers how many it took.
    std::size_t work() noexcept {
        std::size_t ran = 0;
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count; ++ran) {
            if (failed.load(std::memory_order_relaxed)) continue;
            try {
                (*task)(i);
            } catch (...) {
                if (!failed.exchange(true)) error = std::current_exception();
            }
        }
        return ran;
    }
};

class Helpers {
public:
    static Helpers& get() {
        // Left running at exit: a helper may be waiting, and joining it there gains nothing.
        static Helpers* const helpers = new Helpers(cores() - 1);
        return *helpers;
    }

    void run(std::size_t count, const std::function<void(std::size_t)>& task) {
        auto batch = std::make_shared<Batch>();
        batch->task = &task;
        batch->count = count;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(batch);
        }
        for (std::size_t i = 1; i < std::min(count, threads_ + 1); ++i) wake_.notify_one();
        const std::size_t ran = batch->work();
        std::unique_lock lock(mutex_);
        batch->done += ran;
        drop(batch.get());
        batch->finished.wait(lock, [&] { return batch->done == count; });
        if (batch->error) std::rethrow_exception(batch->error);
    }

private:
    explicit Helpers(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) {
            try {
                std::thread([this] { serve(); }).detach();
                ++threads_;
            } catch (const std::system_error&) {
                break;  // fewer helpers: the callers do more themselves
            }
        }
    }

    // A batch with no index left to take leaves the queue.
    void drop(const Batch* batch) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (it->get() == batch) {
                queue_.erase(it);
                return;
            }
    }

    void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            std::shared_ptr<Batch> batch = queue_.front();
            lock.unlock();
            const std::size_t ran = batch->work();
            lock.lock();
            drop(batch.get());
            batch->done += ran;
            if (ran > 0 && batch->done == batch->count) batch->finished.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> queue_;
    std::size_t threads_ = 0;
};

}  // namespace

std::size_t cores() {
    static const std::size_t n = std::max(1u, std::thread::hardware_concurrency());
    return n;
}

void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    if (count == 1) return task(0);
    Helpers::get().run(count, task);
}

}  // namespace project::thelib::parallel
