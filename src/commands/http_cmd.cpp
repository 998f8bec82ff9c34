// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/http_cmd.h"
#include "commands/command_router.h"

namespace project::commands::http_cmd {

Result<CommandResult> download_file(const Json&) { return command_router::unknown_command("http.download_file"); }

}  // namespace project::commands::http_cmd
