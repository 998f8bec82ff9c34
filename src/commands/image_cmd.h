#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::image_cmd {

using structures::CommandResult;
using thelib::json::Json;

// "image.svg_to_png": SVG text in, PNG bytes in the reply.
Result<CommandResult> raw_svg_to_png(const Json& params);
// "file.svg_to_png": an SVG file in, a PNG file out.
Result<CommandResult> file_svg_to_png(const Json& params);
// "file.image.png_optimize": a PNG re-encoded losslessly, smaller where possible.
Result<CommandResult> png_optimize(const Json& params);

}  // namespace project::commands::image_cmd
