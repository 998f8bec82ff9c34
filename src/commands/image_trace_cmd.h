#pragma once
// Tracing raster images into SVG paths, and cutting out the background of a photo.
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::image_trace_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> file_image_to_svg(const Json& params);
Result<CommandResult> remove_background(const Json& params);

}  // namespace project::commands::image_trace_cmd
