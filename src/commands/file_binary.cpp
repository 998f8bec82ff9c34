// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/file_cmd.h"
#include "commands/command_router.h"

namespace project::commands::file_cmd {

Result<CommandResult> join_files_in_bytes(const Json&) { return command_router::unknown_command("file.binary.join"); }
Result<CommandResult> split_file_in_bytes(const Json&) { return command_router::unknown_command("file.binary.split"); }

}  // namespace project::commands::file_cmd
