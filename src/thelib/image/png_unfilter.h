#pragma once
// Undoing the PNG row filters.
#include <cstddef>
#include <cstdint>

namespace project::thelib::image {

// Undoes one row's filter in place: `row` holds len bytes of pixels of bpp
// bytes each (1 for depths below 8), `prev` the unfiltered row above (zeros
// for the first row). False for an unknown filter type.
bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t len, std::size_t bpp);

// unfilter_row over `count` rows, each its filter type byte and len bytes,
// `stride` bytes apart from `rows`; `prev` is the unfiltered row above the
// first. Faster than row by row: two rows are worked at once where both
// filters look left. False at an unknown filter type, the rows before it done.
bool unfilter_rows(std::uint8_t* rows, std::size_t stride, std::size_t count, const std::uint8_t* prev,
                   std::size_t len, std::size_t bpp);

}  // namespace project::thelib::image
