// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/file_cmd.h"
#include "commands/command_router.h"

namespace project::commands::file_cmd {

Result<CommandResult> clear_files(const Json&) { return command_router::unknown_command("files.clear"); }

}  // namespace project::commands::file_cmd
