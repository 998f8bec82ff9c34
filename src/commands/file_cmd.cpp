// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/file_cmd.h"
#include "commands/command_router.h"

namespace project::commands::file_cmd {

Result<CommandResult> copy_file(const Json&) { return command_router::unknown_command("file.copy"); }
Result<CommandResult> get_file_extension(const Json&) { return command_router::unknown_command("file.get_extension"); }
Result<CommandResult> get_file_name(const Json&) { return command_router::unknown_command("file.get_name"); }
Result<CommandResult> read_file(const Json&) { return command_router::unknown_command("file.read"); }
Result<CommandResult> rename_file(const Json&) { return command_router::unknown_command("file.rename"); }
Result<CommandResult> write_file(const Json&) { return command_router::unknown_command("file.write"); }

}  // namespace project::commands::file_cmd
