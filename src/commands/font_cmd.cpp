// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/font_cmd.h"
#include "commands/command_router.h"

namespace project::commands::font_cmd {

Result<CommandResult> list_system_fonts(const Json&) { return command_router::unknown_command("font.list_system_fonts"); }

}  // namespace project::commands::font_cmd
