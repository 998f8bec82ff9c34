#pragma once
// Decoding a PNG file into its pixels and metadata.
#include <cstdint>
#include <string>
#include <string_view>

#include "thelib/base/result.h"
#include "thelib/image/image_limits.h"
#include "thelib/image/png_opt/image.h"

namespace project::thelib::png_opt {

using image::kMaxPixels;
using image::too_large_text;
// The bytes of filtered rows the header's image inflates to, filter bytes included.
std::uint64_t filtered_size(const Header& h);
// Fails, naming the sizes, when `data` bytes of image data cannot inflate to
// the filtered rows of the image the header declares.
Status check_data_size(const Header& h, std::uint64_t data);

// Inflates, unfilters and de-interlaces the image data. With fix_errors, faults
// that leave the pixels known (checksums, trailing data) are tolerated.
Result<PngImage> read_png(std::string_view file, bool fix_errors = true);

// The number of bytes of one row of `width` pixels, without its filter byte.
std::size_t row_bytes(std::uint32_t width, std::uint8_t color_type, std::uint8_t bit_depth);
// Samples per pixel of a colour type.
unsigned channels_of(std::uint8_t color_type);

}  // namespace project::thelib::png_opt
