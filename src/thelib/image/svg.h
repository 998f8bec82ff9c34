#pragma once
// SVG documents drawn into PNG images.
#include <cstdint>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::svg {

struct Rendered {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> png;
};

// A requested size of 0 takes the view box's size in that direction; the view
// box always fills the whole image, stretched when the two scales differ.
// Text elements draw nothing, and no outside file or address is fetched.
Result<Rendered> svg_to_png(std::string_view svg, std::uint32_t width, std::uint32_t height);

}  // namespace project::thelib::svg
