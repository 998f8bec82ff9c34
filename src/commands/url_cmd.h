/*
 * Declares open_url, which hands the "url" text to the desktop opener and echoes it back.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::url_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> open_url(const Json& params);

}  // namespace project::commands::url_cmd
