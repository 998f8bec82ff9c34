#pragma once
// Lossless reductions: the smallest colour type and bit depth that hold every
// pixel exactly, with the chunks that depend on them rewritten to match.
#include <cstdint>
#include <string>
#include <vector>

#include "thelib/image/png_opt/image.h"

namespace project::thelib::png_opt {

struct Encoded {
    Header header;                  // never interlaced
    std::string plte, trns, bkgd, sbit, hist;  // chunk data; empty when the chunk is not written
    std::vector<std::uint8_t> rows; // packed rows without filter bytes
    std::size_t stride = 0;         // bytes per row
    std::size_t filter_unit = 1;    // bytes per complete pixel, at least 1
};

// The pixels of `img` in their smallest exact form (without a palette when
// `palette` is false; 16-bit images may be narrowed in place).
Encoded reduce(PngImage& img, bool palette = true);

}  // namespace project::thelib::png_opt
