/*
 * Declares two command handlers, each taking a JSON parameter object and returning a command
 * result or a failure.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::file_binary {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> join_files_in_bytes(const Json& params);
Result<CommandResult> split_file_in_bytes(const Json& params);

}  // namespace project::commands::file_binary
