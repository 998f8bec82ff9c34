// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/text_cmd.h"
#include "commands/command_router.h"

namespace project::commands::text_cmd {

Result<CommandResult> datetime_split(const Json&) { return command_router::unknown_command("text.datetime.split"); }

}  // namespace project::commands::text_cmd
