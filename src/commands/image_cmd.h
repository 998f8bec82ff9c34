#pragma once
#include "commands/structures.h"
#include "thelib/result.h"

namespace project::commands::image_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> png_optimize(const Json& params);
Result<CommandResult> remove_background(const Json& params);
Result<CommandResult> file_image_to_svg(const Json& params);
Result<CommandResult> file_svg_to_png(const Json& params);
Result<CommandResult> raw_svg_to_png(const Json& params);

}  // namespace project::commands::image_cmd
