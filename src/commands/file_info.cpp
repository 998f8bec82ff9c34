// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/file_cmd.h"
#include "commands/command_router.h"

namespace project::commands::file_cmd {

Result<CommandResult> get_basic_info(const Json&) { return command_router::unknown_command("file.info.basic"); }
Result<CommandResult> get_metadata_info(const Json&) { return command_router::unknown_command("file.info.metadata"); }

}  // namespace project::commands::file_cmd
