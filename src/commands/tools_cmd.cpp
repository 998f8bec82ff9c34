// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/tools_cmd.h"
#include "commands/command_router.h"

namespace project::commands::tools_cmd {

Result<CommandResult> get_tools(const Json&) { return command_router::unknown_command("tool_data.get_all_tools"); }
Result<CommandResult> get_tool_bin_path(const Json&) { return command_router::unknown_command("tool_data.get_bin_path"); }

}  // namespace project::commands::tools_cmd
