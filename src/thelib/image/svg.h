#pragma once
// SVG documents drawn into PNG images.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "thelib/base/result.h"
#include "thelib/image/svg_draw.h"

namespace project::thelib::svg {

using svg_draw::Rendered;

// A requested size of 0 takes the view box's size in that direction; the view
// box always fills the whole image, stretched when the two scales differ.
// Text elements draw nothing, and no outside file or address is fetched.
// The drawing runs in a renderer process of its own (our executable started
// again with kRendererArgument, through the process starter), so that a
// renderer that aborts or hangs on a document fails that one call; renderers
// stay up between calls and end with this process. Any program that links
// this file serves as a renderer when started so, before its main runs.
Result<Rendered> svg_to_png(std::string_view svg, std::uint32_t width, std::uint32_t height);

// The argument that makes one of our executables a renderer process.
inline constexpr std::string_view kRendererArgument = "--svg-renderer";
// The name a renderer process goes by (ps, /proc/<pid>/comm).
inline constexpr const char* kRendererName = "quillmarsh-svg";

// How long one drawing may take before its renderer is killed (60 s).
void set_time_limit(std::chrono::milliseconds limit);

}  // namespace project::thelib::svg
