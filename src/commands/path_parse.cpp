// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/path_cmd.h"
#include "commands/command_router.h"

namespace project::commands::path_cmd {

Result<CommandResult> parse_for_task(const Json&) { return command_router::unknown_command("path.parse_for_task"); }

}  // namespace project::commands::path_cmd
