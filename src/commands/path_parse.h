#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::path_parse {

using structures::CommandResult;
using thelib::json::Json;

// What a selection holds: its paths, their extensions and the file functions that apply.
Result<CommandResult> parse_for_task(const Json& params);

}  // namespace project::commands::path_parse
