/*
 * Declares the file group's handlers, each taking a JSON parameter object and returning a command
 * result or a failure. It also brings the handlers of the binary, clear and count namespaces into
 * this one, so callers reach all of them through file_cmd.
 */
#pragma once
#include "commands/file_binary.h"
#include "commands/file_clear.h"
#include "commands/file_count.h"
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::file_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> copy_file(const Json& params);
Result<CommandResult> get_file_extension(const Json& params);
Result<CommandResult> get_file_name(const Json& params);
Result<CommandResult> read_file(const Json& params);
Result<CommandResult> rename_file(const Json& params);
Result<CommandResult> write_file(const Json& params);
// Both info handlers are defined with the shared template in file_info.cpp, in this same
// namespace.
Result<CommandResult> get_basic_info(const Json& params);
Result<CommandResult> get_metadata_info(const Json& params);

// The file group's handlers that live in files of their own.
using file_binary::join_files_in_bytes;
using file_binary::split_file_in_bytes;
using file_clear::clear_files;
using file_count::count_files;

}  // namespace project::commands::file_cmd
