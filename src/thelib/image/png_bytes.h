#pragma once
// Big-endian numbers of image headers and chunks, and the PNG's Paeth predictor.
#include <cstdint>
#include <cstdlib>

namespace project::thelib::image::png_bytes {

inline std::uint16_t load_be16(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t load_be32(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline void store_be32(void* at, std::uint32_t v) {
    auto* p = static_cast<unsigned char*>(at);
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Appends v's four bytes to a string or byte vector.
template <class Bytes>
void append_be32(Bytes& out, std::uint32_t v) {
    using Byte = typename Bytes::value_type;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<Byte>(v >> shift));
}

// The neighbour the Paeth filter predicts from: left (a), above (b) or upper
// left (c), whichever is nearest to a + b - c, in that order on ties.
inline std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

}  // namespace project::thelib::image::png_bytes
