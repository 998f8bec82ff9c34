#pragma once
// Splitting index ranges over threads for work on one image.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace project::thelib::parallel {

// Calls fn(begin, end) on consecutive pieces of [0, count) that together cover
// it, on up to the machine's cores; pieces are at least `grain` long, so small
// work stays on the calling thread. Returns when every piece is done.
template <class Fn>
void for_ranges(std::size_t count, std::size_t grain, Fn&& fn) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t pieces = std::min(cores, count / std::max<std::size_t>(grain, 1));
    if (pieces <= 1) {
        if (count) fn(std::size_t{0}, count);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(pieces - 1);
    const std::size_t step = (count + pieces - 1) / pieces;
    for (std::size_t begin = step; begin < count; begin += step) {
        const std::size_t end = std::min(count, begin + step);
        try {
            threads.emplace_back([&fn, begin, end] { fn(begin, end); });
        } catch (const std::system_error&) {
            fn(begin, end);  // no thread to be had: done here
        }
    }
    fn(std::size_t{0}, std::min(count, step));
    for (auto& t : threads) t.join();
}

}  // namespace project::thelib::parallel
