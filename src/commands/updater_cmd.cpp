// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/updater_cmd.h"
#include "commands/command_router.h"

namespace project::commands::updater_cmd {

Result<CommandResult> update_functions(const Json&) { return command_router::unknown_command("updater.update_functions"); }
Result<CommandResult> update_i18n(const Json&) { return command_router::unknown_command("updater.update_i18n"); }

}  // namespace project::commands::updater_cmd
