#pragma once
#include "commands/structures.h"
#include "thelib/result.h"

namespace project::commands::file_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> join_files_in_bytes(const Json& params);
Result<CommandResult> split_file_in_bytes(const Json& params);
Result<CommandResult> copy_file(const Json& params);
Result<CommandResult> count_files(const Json& params);
Result<CommandResult> get_file_extension(const Json& params);
Result<CommandResult> get_file_name(const Json& params);
Result<CommandResult> read_file(const Json& params);
Result<CommandResult> rename_file(const Json& params);
Result<CommandResult> write_file(const Json& params);
Result<CommandResult> clear_files(const Json& params);
Result<CommandResult> get_basic_info(const Json& params);
Result<CommandResult> get_metadata_info(const Json& params);

}  // namespace project::commands::file_cmd
