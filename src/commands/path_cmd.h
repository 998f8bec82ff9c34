/*
 * Declares the path_cmd action handlers, each taking a request's JSON parameters and returning a
 * CommandResult. It also brings parse_for_task in from path_parse, so the whole path group can be
 * reached through this namespace.
 */
#pragma once
#include "commands/path_parse.h"
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::path_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> absolute_with_home_dir(const Json& params);
// Paths inside the app data directory are removed permanently and all others are trashed; the
// reply is the count.
Result<CommandResult> delete_path(const Json& params);
Result<CommandResult> is_exists(const Json& params);
Result<CommandResult> join_path(const Json& params);
Result<CommandResult> locate_path(const Json& params);
Result<CommandResult> locate_app_data_dir(const Json& params);
Result<CommandResult> make_unused_file_path(const Json& params);
Result<CommandResult> new_temp_file_path(const Json& params);
Result<CommandResult> read_path(const Json& params);
Result<CommandResult> relative_with_home_dir(const Json& params);
Result<CommandResult> split_path(const Json& params);
Result<CommandResult> dir_list(const Json& params);

// The path group's handler that lives in a file of its own.
using path_parse::parse_for_task;

}  // namespace project::commands::path_cmd
