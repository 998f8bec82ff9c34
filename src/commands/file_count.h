/*
 * Declares the handler that counts files under the paths given in its JSON parameters.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::file_count {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> count_files(const Json& params);

}  // namespace project::commands::file_count
