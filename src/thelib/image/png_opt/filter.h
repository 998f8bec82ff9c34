#pragma once
// Row filters and the strategies that choose them.
#include <cstdint>
#include <vector>

#include "thelib/image/png_opt/reduce.h"

namespace project::thelib::png_opt {

enum class Strategy : std::uint8_t {
    none,     // every row unfiltered
    sub,      // every row with the left-difference filter
    entropy,  // per row, the filter whose bytes have the smallest Shannon entropy
    bigrams,  // per row, the filter whose bytes form the fewest distinct byte pairs
};

// Rows [y0, y1) of the image data before compression, each led by its filter
// type, into `out` ((stride + 1) × (y1 - y0) bytes). A row depends only on
// itself and the row above, so bands can be filtered apart.
void filter_rows(const Encoded& image, Strategy strategy, std::size_t y0, std::size_t y1, std::uint8_t* out);
// The whole image data.
std::vector<std::uint8_t> filter_rows(const Encoded& image, Strategy strategy);

}  // namespace project::thelib::png_opt
