/*
 * Splits a range of a text into pieces for parallel work and runs them: count_for() picks how
 * many, cut() places the starts, run() hands each piece to parallel::run_indexed, and first_hit()
 * searches blocks at once for the earliest hit.
 */
#include "thelib/text/pieces.h"

#include <algorithm>
#include <atomic>

#include "thelib/base/parallel.h"

namespace project::thelib::pieces {

std::size_t count_for(std::size_t size) {
    // With 4 cores and 8 MiB this gives min(32, 16, 32) = 16 pieces; below 512 KiB, size /
    // kMinPiece is 0 or 1, so one piece.
    return std::max<std::size_t>(1, std::min<std::size_t>({32, 4 * parallel::cores(), size / kMinPiece}));
}

std::vector<std::size_t> cut(std::size_t begin, std::size_t end, std::size_t count,
                             const std::function<bool(std::size_t)>& starts_here) {
    std::vector<std::size_t> starts{begin};
    const std::size_t size = end - begin;
    for (std::size_t k = 1; k < count; ++k) {
        // Each start stays above the last kept one, so the starts strictly increase even when an
        // earlier cut moved forward.
        std::size_t at = std::max(starts.back() + 1, begin + size / count * k);
        const std::size_t last = std::min(end, at + kReach);
        while (at < last && !starts_here(at)) ++at;
        if (at < last) starts.push_back(at);
    }
    starts.push_back(end);
    return starts;
}

std::vector<std::size_t> cut_at_chars(std::string_view text, std::size_t begin, std::size_t end) {
    return cut(begin, end, count_for(end - begin), [&](std::size_t at) { return char_start(text, at); });
}

void run(const std::vector<std::size_t>& starts,
         const std::function<void(std::size_t, std::size_t, std::size_t)>& fn) {
    if (starts.size() < 2) return;
    parallel::run_indexed(starts.size() - 1, [&](std::size_t k) { fn(k, starts[k], starts[k + 1]); });
}

std::size_t first_hit(std::size_t begin, std::size_t end, const std::function<std::size_t(std::size_t, std::size_t)>& find) {
    const std::size_t head = std::min(end, begin + kMinPiece);
    if (const std::size_t at = find(begin, head); at < head) return at;
    if (head == end) return end;
    const std::size_t blocks = (end - head + kMinPiece - 1) / kMinPiece;
    std::vector<std::size_t> found(blocks, end);
    std::atomic<std::size_t> first{blocks};  // the first block known to hold one
    parallel::run_indexed(blocks, [&](std::size_t k) {
        if (k > first.load(std::memory_order_relaxed)) return;
        const std::size_t from = head + k * kMinPiece, to = std::min(end, from + kMinPiece);
        const std::size_t at = find(from, to);
        if (at >= to) return;
        found[k] = at;
        std::size_t seen = first.load(std::memory_order_relaxed);
        while (k < seen && !first.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {}
    });
    // found[k] is set before first can name block k, and the compare-exchange only lowers first,
    // so the smallest block with a hit wins; e.g. 1 MiB from 0 leaves a 256 KiB head and three
    // blocks.
    return first.load() < blocks ? found[first.load()] : end;
}

}  // namespace project::thelib::pieces
