#pragma once
// Splitting a PNG file into its chunks, and writing chunks back.
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/image/png_opt/image.h"

namespace project::thelib::png_opt {

inline constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};

// Every chunk up to IEND (not included). With fix_errors, checksum mismatches
// are tolerated, and so is a file cut short after its image data or missing its
// IEND; `repaired`, when given, is set when any of them was.
Result<std::vector<Chunk>> read_chunks(std::string_view file, bool fix_errors = true, bool* repaired = nullptr);

// Appends one chunk with its length and CRC-32.
void append_chunk(std::string& out, std::string_view type, std::string_view data);

}  // namespace project::thelib::png_opt
