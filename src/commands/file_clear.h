#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::file_clear {

using structures::CommandResult;
using thelib::json::Json;

// Deletes the files under the given paths whose name or path matches a pattern.
Result<CommandResult> clear_files(const Json& params);

}  // namespace project::commands::file_clear
