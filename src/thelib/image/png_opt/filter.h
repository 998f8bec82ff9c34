#pragma once
// Row filters and the strategies that choose them.
#include <cstdint>
#include <vector>

#include "thelib/image/png_opt/reduce.h"

namespace project::thelib::png_opt {

enum class Strategy : std::uint8_t {
    none,     // every row unfiltered
    sub,      // every row with the left-difference filter
    up,       // every row with the difference from the row above
    average,  // every row with the difference from the mean of left and above
    paeth,    // every row with the Paeth predictor
    entropy,  // per row, the filter whose bytes have the smallest sum of magnitudes
    bigrams,  // per row, the filter whose bytes form the fewest distinct byte pairs
};

// The image data before compression: each row led by its filter type.
std::vector<std::uint8_t> filter_rows(const Encoded& image, Strategy strategy);

}  // namespace project::thelib::png_opt
