// Pieces of work on the process's helper threads: every index once, calls at
// once from several threads and from inside a piece, and helpers kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "thelib/base/parallel.h"

namespace parallel = project::thelib::parallel;

TEST(Parallel, EveryIndexRunsOnceForCallsFromManyThreadsAndFromInsidePieces) {
    constexpr std::size_t kCallers = 6, kOuter = 40, kInner = 25;
    std::vector<std::atomic<int>> runs(kCallers * kOuter * kInner);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 5; ++round)
                parallel::run_indexed(kOuter, [&](std::size_t o) {
                    parallel::run_indexed(kInner, [&](std::size_t i) { ++runs[(c * kOuter + o) * kInner + i]; });
                });
        });
    for (auto& t : callers) t.join();
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 5) << i;
}

TEST(Parallel, RangesCoverTheCountInOrderlessPiecesOfAtLeastTheGrain) {
    for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 1000u, 1001u}) {
        for (const std::size_t grain : {1u, 3u, 100u}) {
            std::mutex m;
            std::vector<std::pair<std::size_t, std::size_t>> got;
            parallel::for_ranges(count, grain, [&](std::size_t b, std::size_t e) {
                std::lock_guard lock(m);
                got.emplace_back(b, e);
            });
            std::sort(got.begin(), got.end());
            std::size_t at = 0;
            for (const auto& [b, e] : got) {
                EXPECT_EQ(b, at) << count << "/" << grain;
                EXPECT_LT(b, e);
                if (got.size() > 1) {
                    EXPECT_GE(e - b, std::min(grain, count)) << count << "/" << grain;
                }
                at = e;
            }
            EXPECT_EQ(at, count) << count << "/" << grain;
        }
    }
}

TEST(Parallel, TheSameHelpersServeEveryCall) {
    std::mutex m;
    std::set<std::thread::id> seen;
    for (int call = 0; call < 200; ++call)
        parallel::run_indexed(64, [&](std::size_t) {
            std::lock_guard lock(m);
            seen.insert(std::this_thread::get_id());
        });
    // The caller and at most one helper a core less; a thread a call would give hundreds.
    EXPECT_LE(seen.size(), std::max(1u, std::thread::hardware_concurrency()));
}

// A piece that throws ends neither the process nor the helpers: the caller
// gets the exception once no piece of its call runs any more, and the next
// call runs whole.
TEST(Parallel, APiecesExceptionReachesTheCallerAfterThePiecesAreDone) {
    struct PieceFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    for (const std::size_t bad : {0u, 1u, 37u, 63u}) {
        std::atomic<int> running{0};
        EXPECT_THROW(parallel::run_indexed(64,
                                           [&](std::size_t i) {
                                               ++running;
                                               std::this_thread::sleep_for(std::chrono::microseconds(200));
                                               --running;
                                               if (i == bad) throw PieceFailed("piece " + std::to_string(i));
                                           }),
                     PieceFailed)
            << bad;
        EXPECT_EQ(running.load(), 0) << bad;
    }
    EXPECT_THROW(parallel::for_ranges(1000, 10,
                                      [&](std::size_t, std::size_t e) {
                                          if (e == 1000) throw std::bad_alloc();
                                      }),
                 std::bad_alloc);
    std::vector<std::atomic<int>> runs(500);
    parallel::run_indexed(runs.size(), [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// The second may wait on the first's progress: whether a helper is free or
// every one is busy (calls from inside pieces on every core), both finish.
TEST(Parallel, BesideTheSecondMayWaitOnTheFirst) {
    std::atomic<int> calls{0};
    parallel::run_indexed(parallel::cores() * 3, [&](std::size_t) {
        std::atomic<int> progress{0};
        int seen = 0;
        parallel::run_beside(
            [&] {
                for (int i = 1; i <= 100; ++i) {
                    progress.store(i);
                    progress.notify_all();
                }
            },
            [&] {
                for (int got; (got = progress.load()) < 100;) progress.wait(got);
                seen = progress.load();
            });
        EXPECT_EQ(seen, 100);
        ++calls;
    });
    EXPECT_EQ(calls.load(), int(parallel::cores() * 3));
    EXPECT_THROW(parallel::run_beside([] {}, [] { throw std::bad_alloc(); }), std::bad_alloc);
}
