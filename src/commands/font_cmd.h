#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::font_cmd {

using structures::CommandResult;
using thelib::json::Json;

// The font files of the user's font directory with their name records.
Result<CommandResult> list_system_fonts(const Json& params);
// The user's font directory as text; {"create": true} makes it first.
Result<CommandResult> user_font_dir(const Json& params);

}  // namespace project::commands::font_cmd
