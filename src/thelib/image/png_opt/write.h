#pragma once
// Compressing the filtered rows and writing the file's chunks.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/image/png_opt/image.h"
#include "thelib/image/png_opt/reduce.h"

namespace project::thelib::png_opt {

// zlib-format data compressed by libdeflate at `level` (1–12).
Result<std::string> compress(const std::uint8_t* data, std::size_t size, int level);
Result<std::string> compress(const std::vector<std::uint8_t>& data, int level);
// The size only, for weighing candidates.
Result<std::size_t> compressed_size(const std::uint8_t* data, std::size_t size, int level);

// One zlib stream of `pieces` pieces compressed side by side at `level`, each
// starting without the window of the one before. fill(i, bytes) puts the i-th
// piece's bytes in `bytes`, so that no copy of the whole is held; it may be
// called again for a piece.
using PieceFill = std::function<void(std::size_t, std::vector<std::uint8_t>&)>;
Result<std::string> compress_pieces(std::size_t pieces, const PieceFill& fill, int level);

// The PNG file: header, the kept chunks in their places, the rewritten
// colour chunks, one IDAT with `idat`, IEND.
std::string assemble(const PngImage& img, const Encoded& image, const std::string& idat);

}  // namespace project::thelib::png_opt
