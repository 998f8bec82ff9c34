#pragma once
// The bound on decoded image sizes, shared by every reader of image files.
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace project::thelib::image {

// The most pixels a decoder accepts. Every decoder checks the size its header
// declares against it before it allocates pixels.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

inline bool within_bound(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxPixels && height <= kMaxPixels && width * height <= kMaxPixels;
}

// The one text for a declared size beyond the bound.
inline std::string too_large_text(std::uint64_t width, std::uint64_t height) {
    return fmt::format("Image too large: {} \u00d7 {}", width, height);
}

// The text for a file too small to hold the image it declares.
inline std::string too_large_for_data_text(std::uint64_t width, std::uint64_t height, std::uint64_t bytes) {
    return fmt::format("Image too large for its data: {} \u00d7 {} in {} bytes", width, height, bytes);
}

// The most decoded units one byte of data yields in each format: deflate's
// 258-byte match in two bits (per byte of raw rows), a 12-bit LZW code of up
// to 4096 pixels, and a Huffman-coded 8 x 8 block in one bit.
inline constexpr std::uint64_t kPngRawPerByte = 1032;
inline constexpr std::uint64_t kGifPixelsPerByte = 2731;
inline constexpr std::uint64_t kJpegPixelsPerByte = 512;

// Whether `data_bytes` of a format that packs at most `per_byte` decoded
// units (pixels or bytes) into one byte can hold `decoded` units.
inline bool can_hold(std::uint64_t data_bytes, std::uint64_t per_byte, std::uint64_t decoded) {
    return decoded / per_byte <= data_bytes;
}

}  // namespace project::thelib::image
