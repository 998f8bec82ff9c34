// Pieces of work on the process's helper threads: every index once, calls at
// once from several threads and from inside a piece, and helpers kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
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
                if (got.size() > 1) EXPECT_GE(e - b, std::min(grain, count)) << count << "/" << grain;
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
