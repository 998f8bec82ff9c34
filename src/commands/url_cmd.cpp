// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/url_cmd.h"
#include "commands/command_router.h"

namespace project::commands::url_cmd {

Result<CommandResult> open_url(const Json&) { return command_router::unknown_command("url.open"); }

}  // namespace project::commands::url_cmd
