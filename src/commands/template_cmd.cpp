// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/template_cmd.h"
#include "commands/command_router.h"

namespace project::commands::template_cmd {

Result<CommandResult> get_template_content(const Json&) { return command_router::unknown_command("template.get_template_content"); }
Result<CommandResult> list_templates(const Json&) { return command_router::unknown_command("template.list_templates"); }

}  // namespace project::commands::template_cmd
