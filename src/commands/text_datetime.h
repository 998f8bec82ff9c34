#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::text_datetime {

using structures::CommandResult;
using thelib::json::Json;

// Cuts a date-time text at fixed separators; no calendar rules apply.
Result<CommandResult> datetime_split(const Json& params);

}  // namespace project::commands::text_datetime
