#pragma once
#include "commands/structures.h"
#include "thelib/result.h"

namespace project::commands::exif_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> get_tags(const Json& params);

}  // namespace project::commands::exif_cmd
