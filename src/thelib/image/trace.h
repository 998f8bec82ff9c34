#pragma once
// Raster-to-vector tracing: filled paths in colour (stacked layers) or in
// black and white.
#include <string>

#include "thelib/base/result.h"
#include "thelib/image/image.h"

namespace project::thelib::trace {

// The SVG text of the traced image, at the image's own size, or the tracer's
// error text.
Result<std::string> trace_to_svg(const image::Image& img, bool colour);

}  // namespace project::thelib::trace
