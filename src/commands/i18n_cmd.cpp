// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/i18n_cmd.h"
#include "commands/command_router.h"

namespace project::commands::i18n_cmd {

Result<CommandResult> load_languages(const Json&) { return command_router::unknown_command("i18n.load.languages"); }
Result<CommandResult> load_translation(const Json&) { return command_router::unknown_command("i18n.load.translation"); }

}  // namespace project::commands::i18n_cmd
