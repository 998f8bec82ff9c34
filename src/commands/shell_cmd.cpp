// Not built into this program yet: program actions answer as unknown commands.
#include "commands/shell_cmd.h"
#include "commands/command_router.h"

namespace project::commands::shell_cmd {

Result<CommandResult> execute(const std::string& program, const Json&) {
    return command_router::unknown_command("shell." + program);
}

}  // namespace project::commands::shell_cmd
