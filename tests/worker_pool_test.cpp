#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <map>
#include <thread>

#include "main/worker_pool.h"
#include "thelib/base/long_wait.h"

using project::main::worker_pool::WorkerPool;

namespace {

TEST(WorkerPool, CallsOneAfterAnotherStayOnOneWorker) {
    WorkerPool pool(6);
    std::map<std::thread::id, int> runs;
    for (int i = 0; i < 60; ++i) {
        std::promise<std::thread::id> ran;
        pool.post([&] { ran.set_value(std::this_thread::get_id()); });
        ++runs[ran.get_future().get()];
        // Time for the worker to go back to waiting; on a loaded machine it
        // may not have, and another takes the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int most = 0;
    for (const auto& [id, n] : runs) most = std::max(most, n);
    // Going round the six workers would give each about ten.
    EXPECT_GE(most, 40);
}

TEST(WorkerPool, TasksRunSideBySideAndJoinRunsWhatTheyPost) {
    WorkerPool pool(4);
    // Four tasks that each wait for all four to have started: they can only
    // finish if four workers run them at once.
    std::atomic<int> started{0}, done{0}, posted_later{0};
    std::vector<std::function<void()>> batch;
    for (int i = 0; i < 4; ++i)
        batch.emplace_back([&] {
            ++started;
            while (started.load() < 4) std::this_thread::yield();
            pool.post([&] { ++posted_later; });
            ++done;
        });
    pool.post_all(batch);
    pool.join();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(posted_later.load(), 4);
    bool ran_after_join = false;
    pool.post([&] { ran_after_join = true; });
    pool.join();
    EXPECT_FALSE(ran_after_join);
}

TEST(WorkerPool, IdleWhileNothingWaitsOrRuns) {
    WorkerPool pool(2);
    EXPECT_TRUE(pool.idle());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> running;
    pool.post([&, released] {
        running.set_value();
        released.wait();
    });
    running.get_future().wait();
    EXPECT_FALSE(pool.idle());
    release.set_value();
    for (int i = 0; i < 2000 && !pool.idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(pool.idle());
}

// Tasks in a long wait hold no worker: with every worker waiting, a task
// posted after them runs (on a worker started for it), and join ends them all.
TEST(WorkerPool, TasksInALongWaitHoldNoWorker) {
    WorkerPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 2; ++i)
        pool.post([released] {
            project::thelib::long_wait::Scope waiting;
            released.wait();
        });
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    const bool answered = ran.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    pool.join();
    EXPECT_TRUE(answered) << "the waiting tasks held every worker";
}

// Waits start workers beside them, but not without end: past eight times the
// pool's size a wait holds its worker.
TEST(WorkerPool, WorkersBesideLongWaitsAreBounded) {
    WorkerPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> now{0}, most{0};
    for (int i = 0; i < 40; ++i)
        pool.post([&, released] {
            project::thelib::long_wait::Scope waiting;
            const int n = ++now;
            for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
            }
            released.wait();
            --now;
        });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         most.load() < 16 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(most.load(), 16);
    release.set_value();
    pool.join();
}

}  // namespace
