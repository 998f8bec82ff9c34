// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/env_cmd.h"
#include "commands/command_router.h"

namespace project::commands::env_cmd {

Result<CommandResult> get_app_data_dir() { return command_router::unknown_command("env.app_data_dir"); }
Result<CommandResult> get_arch() { return command_router::unknown_command("env.arch"); }
Result<CommandResult> get_home_dir() { return command_router::unknown_command("env.home_dir"); }
Result<CommandResult> is_debug() { return command_router::unknown_command("env.is_debug"); }
Result<CommandResult> get_platform() { return command_router::unknown_command("env.platform"); }

}  // namespace project::commands::env_cmd
