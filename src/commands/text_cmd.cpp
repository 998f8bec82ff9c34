// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/text_cmd.h"
#include "commands/command_router.h"

namespace project::commands::text_cmd {

Result<CommandResult> regex_extract(const Json&) { return command_router::unknown_command("text.regex.extract"); }
Result<CommandResult> regex_find_all(const Json&) { return command_router::unknown_command("text.regex.find_all"); }
Result<CommandResult> regex_match(const Json&) { return command_router::unknown_command("text.regex.match"); }
Result<CommandResult> replace_text(const Json&) { return command_router::unknown_command("text.replace"); }
Result<CommandResult> replace_words(const Json&) { return command_router::unknown_command("text.replace_words"); }
Result<CommandResult> split_text(const Json&) { return command_router::unknown_command("text.split"); }

}  // namespace project::commands::text_cmd
