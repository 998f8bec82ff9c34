#pragma once
// Compressing the filtered rows and writing the file's chunks.
#include <cstdint>
#include <string>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/image/png_opt/image.h"
#include "thelib/image/png_opt/reduce.h"

namespace project::thelib::png_opt {

// zlib-format data compressed by libdeflate at `level` (1–12).
Result<std::string> compress(const std::vector<std::uint8_t>& data, int level);

// The PNG file: header, the kept chunks in their places, the rewritten
// colour chunks, one IDAT with `idat`, IEND.
std::string assemble(const PngImage& img, const Encoded& image, const std::string& idat);

}  // namespace project::thelib::png_opt
