// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/exif_cmd.h"
#include "commands/command_router.h"

namespace project::commands::exif_cmd {

Result<CommandResult> get_tags(const Json&) { return command_router::unknown_command("file.exif.get"); }

}  // namespace project::commands::exif_cmd
