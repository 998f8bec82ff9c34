#pragma once
// Looks at an image file's bytes before a decoder runs: the size its header
// declares, whether the data can hold that many pixels at all, and whether
// the data of a GIF or JPEG reaches its last pixel (their decoders pad a
// stream that ends early instead of failing).
#include <cstdint>
#include <span>
#include <string_view>

#include "thelib/base/result.h"
#include "thelib/image/image_limits.h"

namespace project::thelib::image::checks {

// For the lower-case extension `ext`: fails with too_large_text for a declared
// size beyond the bound (PNG, GIF, JPEG, WebP, BMP, ICO), and with
// too_large_for_data_text when the bytes are too few for the declared image
// (PNG, GIF, Huffman-coded JPEG, uncompressed BMP); a GIF whose first
// frame's LZW codes give fewer pixels than the frame holds fails with
// "GIF data ends early". Headers it cannot read are left to the decoder.
Status check_declared(std::string_view ext, std::span<const std::uint8_t> bytes);

// Fails with "JPEG data ends early" when an arithmetic-coded JPEG's last
// scan stops before its last block; the decoder gives no warning for it.
// Huffman-coded files are left to scan_jpeg.
Status check_jpeg_data(std::span<const std::uint8_t> bytes);

enum class JpegFaults {
    none,      // decodes without a warning
    harmless,  // warnings that lose no pixels (stray bytes before a marker, say)
    cut,       // the scan data ends before the last block
    broken,    // the decoder refuses the file
};
// Decodes the scans at an eighth of the size, only to hear the decoder's warnings.
JpegFaults scan_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace project::thelib::image::checks
