/*
 * Filters rows of encoded image data for compression, writing each row led by its filter type
 * byte. The fixed strategies give every row type 0 or type 1. The per-row strategies filter each
 * row all five ways into thread-local trial buffers, score each result with `entropy` or
 * `BigramCounter`, and keep the lowest score. Rows are read from `image.rows`, and only the
 * image's first row is filtered against a zero row. This lets any band of rows be filtered on its
 * own.
 */
#include "thelib/image/png_opt/filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "thelib/image/png_write.h"

namespace project::thelib::png_opt {

namespace {

// The row's bytes' entropy times their count, negated and without the
// constant n·log2(n): larger for rows whose bytes are less alike.
double entropy(const std::uint8_t* p, std::size_t n) {
    std::array<std::uint32_t, 256> counts{};
    for (std::size_t i = 0; i < n; ++i) ++counts[p[i]];
    double score = 0;
    for (const std::uint32_t c : counts)
        if (c > 1) score -= c * std::log2(static_cast<double>(c));
    return score;
}

// Distinct byte pairs, counted with a stamp per pair so nothing is cleared between rows.
class BigramCounter {
public:
    BigramCounter() : stamps_(65536, 0) {}
    std::size_t count(const std::uint8_t* p, std::size_t n) {
        // After 2^32 calls the stamp wraps to 0, which could match stale entries, so the table is
        // cleared and counting restarts at 1.
        if (++stamp_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0);
            stamp_ = 1;
        }
        std::size_t distinct = 0;
        for (std::size_t i = 1; i < n; ++i) {
            // The previous byte is the high half of the index, so the pair 3, 7 marks entry 0x0307
            // = 775.
            auto& s = stamps_[std::size_t{p[i - 1]} << 8 | p[i]];
            if (s != stamp_) s = stamp_, ++distinct;
        }
        return distinct;
    }

private:
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 0;
};

}  // namespace

void filter_rows(const Encoded& image, Strategy strategy, std::size_t y0, std::size_t y1, std::uint8_t* out) {
    const std::size_t n = image.stride, bpp = image.filter_unit;
    const bool per_row = strategy == Strategy::entropy || strategy == Strategy::bigrams;
    // Kept per thread: the tables are too large to make for every band.
    thread_local std::vector<std::uint8_t> zeros;
    thread_local std::array<std::vector<std::uint8_t>, 5> trial;
    thread_local BigramCounter bigrams;
    if (zeros.size() < n) zeros.assign(n, 0);
    if (per_row)
        for (auto& t : trial)
            if (t.size() < n) t.resize(n);
    for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = image.rows.data() + y * n;
        // Rows below the band's start read their real row above from the image, so a band's output
        // equals the same rows of the whole-image output.
        const std::uint8_t* prev = y ? row - n : zeros.data();
        // Each output row takes n + 1 bytes: one type byte, then n filtered bytes.
        std::uint8_t* o = out + (y - y0) * (n + 1);
        if (!per_row) {
            o[0] = strategy == Strategy::none ? 0 : 1;
            png_write::filter_row_as(o[0], row, prev, n, bpp, o + 1);
            continue;
        }
        unsigned best = 0;
        double best_score = HUGE_VAL;
        for (unsigned t = 0; t < 5; ++t) {
            png_write::filter_row_as(t, row, prev, n, bpp, trial[t].data());
            const double score = strategy == Strategy::entropy ? entropy(trial[t].data(), n)
                                                               : static_cast<double>(bigrams.count(trial[t].data(), n));
            // The strict comparison keeps the lowest filter type on equal scores.
            if (score < best_score) best_score = score, best = t;
        }
        o[0] = static_cast<std::uint8_t>(best);
        std::copy(trial[best].begin(), trial[best].begin() + static_cast<std::ptrdiff_t>(n), o + 1);
    }
}

std::vector<std::uint8_t> filter_rows(const Encoded& image, Strategy strategy) {
    std::vector<std::uint8_t> out((image.stride + 1) * image.header.height);
    filter_rows(image, strategy, 0, image.header.height, out.data());
    return out;
}

}  // namespace project::thelib::png_opt
