// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/semver_cmd.h"
#include "commands/command_router.h"

namespace project::commands::semver_cmd {

Result<CommandResult> compare(const Json&) { return command_router::unknown_command("semver.compare"); }

}  // namespace project::commands::semver_cmd
