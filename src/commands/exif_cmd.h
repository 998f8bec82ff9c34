#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::exif_cmd {

using structures::CommandResult;
using thelib::json::Json;

// The requested EXIF tags of an image file; only "DateTimeOriginal".
Result<CommandResult> get_tags(const Json& params);

}  // namespace project::commands::exif_cmd
