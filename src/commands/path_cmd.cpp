// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/path_cmd.h"
#include "commands/command_router.h"

namespace project::commands::path_cmd {

Result<CommandResult> absolute_with_home_dir(const Json&) { return command_router::unknown_command("path.absolute.with_home_dir"); }
Result<CommandResult> delete_path(const Json&) { return command_router::unknown_command("path.delete"); }
Result<CommandResult> is_exists(const Json&) { return command_router::unknown_command("path.exists"); }
Result<CommandResult> join_path(const Json&) { return command_router::unknown_command("path.join"); }
Result<CommandResult> locate_path(const Json&) { return command_router::unknown_command("path.locate"); }
Result<CommandResult> locate_app_data_dir(const Json&) { return command_router::unknown_command("path.locate.app_data_dir"); }
Result<CommandResult> make_unused_file_path(const Json&) { return command_router::unknown_command("path.make_unused_path"); }
Result<CommandResult> new_temp_file_path(const Json&) { return command_router::unknown_command("path.new_temp_file_path"); }
Result<CommandResult> read_path(const Json&) { return command_router::unknown_command("path.read"); }
Result<CommandResult> relative_with_home_dir(const Json&) { return command_router::unknown_command("path.relative.with_home_dir"); }
Result<CommandResult> split_path(const Json&) { return command_router::unknown_command("path.split"); }
Result<CommandResult> dir_list(const Json&) { return command_router::unknown_command("dir.list"); }

}  // namespace project::commands::path_cmd
