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
// The same in up to `pieces` pieces of at least `min_piece` bytes compressed
// side by side and joined into one stream; each piece starts without the
// window of the one before.
inline constexpr std::size_t kMinPiece = 1u << 20;
Result<std::string> compress(const std::vector<std::uint8_t>& data, int level, std::size_t pieces,
                             std::size_t min_piece = kMinPiece);

// zlib's own compressor at level 9, with its filtered-data strategy or not: on
// large flat areas its lazy matching can beat libdeflate's slowest levels.
// At most 4 GiB less one byte of data.
Result<std::string> compress_zlib(const std::vector<std::uint8_t>& data, bool filtered);

// The PNG file: header, the kept chunks in their places, the rewritten
// colour chunks, one IDAT with `idat`, IEND.
std::string assemble(const PngImage& img, const Encoded& image, const std::string& idat);

}  // namespace project::thelib::png_opt
