#pragma once
// A quick reader for the plainest PNG files, ahead of the image library.
#include <optional>
#include <string>

#include "thelib/image/image.h"

namespace project::thelib::image {

// The pixels of a PNG of 8-bit grey, grey and alpha, RGB or RGBA samples, not
// interlaced and without a transparency chunk, when every chunk is whole and
// sound; otherwise nothing, and the library reads the file (or refuses it
// with its own text). The pixels are those the library's path gives.
std::optional<Image> read_plain_png(const std::string& path);

}  // namespace project::thelib::image
