#pragma once
// Encodes 8-bit pixels as a PNG file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::png_write {

// Samples per pixel: grey, grey + alpha, RGB, RGBA (straight, not premultiplied).
enum class Channels : std::uint8_t { grey = 1, grey_alpha = 2, rgb = 3, rgba = 4 };

// Rows of width × channels bytes, `stride` bytes apart (0: tightly packed).
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Channels channels = Channels::rgba;
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};

// `row` (n bytes, pixels of bpp bytes) filtered by PNG filter `type` (0–4)
// into `out`; `prev` is the unfiltered row above (zeros for the first).
void filter_row_as(unsigned type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                   std::uint8_t* out);

// The PNG bytes; fails with "Failed to encode png data".
Result<std::vector<std::uint8_t>> encode(const Pixels& pixels);

// Encodes, then writes the file whole, replacing an existing one.
Status write_file(const std::string& path, const Pixels& pixels);

}  // namespace project::thelib::png_write
