// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/array_cmd.h"
#include "commands/command_router.h"

namespace project::commands::array_cmd {

Result<CommandResult> get_item(const Json&) { return command_router::unknown_command("array.get"); }

}  // namespace project::commands::array_cmd
