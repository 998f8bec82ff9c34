#pragma once
// The quick PNG reader with the trace's shrink done while it decodes.
#include <optional>
#include <span>
#include <string>

#include "thelib/image/image.h"

namespace project::thelib::image {

// read_plain_png, then resize_lanczos3 to fit(width x height) when that
// differs from the image's size: the same pixels as the two calls, the shrink
// taking rows while later ones are still being unfiltered. With red_only, an
// opaque image that is shrunk has only its red samples resampled: green and
// blue are copies of red, alpha stays 255 (all that a black-and-white trace
// looks at is red and alpha).
Result<std::optional<Image>> read_plain_png_fitted(const std::string& path, Size (*fit)(Size), bool red_only = false);
Result<std::optional<Image>> read_plain_png_fitted(std::span<const std::uint8_t> file, Size (*fit)(Size), bool red_only = false);

}  // namespace project::thelib::image
