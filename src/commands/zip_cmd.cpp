// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/zip_cmd.h"
#include "commands/command_router.h"

namespace project::commands::zip_cmd {

Result<CommandResult> unzip_file(const Json&) { return command_router::unknown_command("zip.unzip_file"); }

}  // namespace project::commands::zip_cmd
