#pragma once
// The drawing itself, in the calling process: the XML pass, the renderer and
// the PNG writer. Only the renderer processes call it (svg.h's svg_to_png
// sends them the documents).
#include <cstdint>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::svg_draw {

struct Rendered {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> png;
};

// Octaves of feTurbulence past this many change no 8-bit value: octave k
// adds at most 2^-k to a sum that meets an 8-bit rounding step only where
// 2^-64 is below half its last place.
inline constexpr int kMaxOctaves = 64;

Result<Rendered> draw(std::string_view svg, std::uint32_t width, std::uint32_t height);

}  // namespace project::thelib::svg_draw
