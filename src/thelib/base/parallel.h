#pragma once
// Splitting index ranges over threads, for work on one image or one long text.
#include <algorithm>
#include <cstddef>
#include <functional>

namespace project::thelib::parallel {

// The machine's cores, read once: the library reads a system file for it
// at every call.
std::size_t cores();

// Calls task(i) for every i in [0, count) on the process's helper threads
// and the calling thread, which takes the indices no helper has taken yet;
// returns when every call is done. The helpers stay up between calls:
// starting a thread costs more than many a piece of work. Calls may come
// from several threads at once and from inside a task. When a call throws,
// the indices not yet started are skipped and the first exception is
// rethrown here once every running call is done.
void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task);

// Calls first() and second() at once, second() on a helper thread when one
// is free; else the calling thread calls both, first() before second(). So
// second() may wait on first()'s progress, never the other way round.
// Returns when both are done; an exception reaches the caller as with
// run_indexed.
template <class First, class Second>
void run_beside(First&& first, Second&& second) {
    run_indexed(2, [&](std::size_t i) {
        if (i == 0) first();
        else second();
    });
}

// Calls fn(begin, end) on consecutive pieces of [0, count) that together cover
// it, on up to the machine's cores; pieces are at least `grain` long, so small
// work stays on the calling thread. Returns when every piece is done; a
// piece's exception reaches the caller as with run_indexed.
template <class Fn>
void for_ranges(std::size_t count, std::size_t grain, Fn&& fn) {
    const std::size_t pieces = std::min(cores(), count / std::max<std::size_t>(grain, 1));
    if (pieces <= 1) {
        if (count) fn(std::size_t{0}, count);
        return;
    }
    const std::size_t step = (count + pieces - 1) / pieces;
    run_indexed((count + step - 1) / step, [&](std::size_t k) { fn(k * step, std::min(count, (k + 1) * step)); });
}

}  // namespace project::thelib::parallel
