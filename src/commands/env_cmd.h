/*
 * Declares the environment query commands, each taking no parameters and answering one value:
 * platform, architecture, debug flag, app data directory or home directory.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::env_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> get_app_data_dir();
Result<CommandResult> get_arch();
Result<CommandResult> get_home_dir();
Result<CommandResult> is_debug();
Result<CommandResult> get_platform();

}  // namespace project::commands::env_cmd
