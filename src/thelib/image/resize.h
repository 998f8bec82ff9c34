#pragma once
// The exact shrink fed row by row, for a reader that is still decoding.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "thelib/image/image.h"

namespace project::thelib::image {

// Gives source row y (width x 4 bytes of RGBA, or width bytes of one sample), in place or written into buf,
// which has room for one row. Called on several threads at once, roughly top
// to bottom; it may wait for a row that is not decoded yet.
using RowSource = std::function<const std::uint8_t*(std::size_t y, std::uint8_t* buf)>;

// resize_lanczos3 of a src_width x src_height image whose rows come from
// row_of; the same pixels as the whole-image call.
Image resize_lanczos3_rows(std::uint32_t src_width, std::uint32_t src_height, const RowSource& row_of,
                          std::uint32_t width, std::uint32_t height);

// One sample a pixel: the same bytes as any one channel of resize_lanczos3
// of an opaque image.
std::vector<std::uint8_t> resize_lanczos3_grey_rows(std::uint32_t src_width, std::uint32_t src_height,
                                                    const RowSource& row_of, std::uint32_t width,
                                                    std::uint32_t height);

}  // namespace project::thelib::image
