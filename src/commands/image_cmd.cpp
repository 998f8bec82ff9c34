// Handlers not built into this program yet: they answer as unknown commands.
#include "commands/image_cmd.h"
#include "commands/command_router.h"

namespace project::commands::image_cmd {

Result<CommandResult> png_optimize(const Json&) { return command_router::unknown_command("file.image.png_optimize"); }
Result<CommandResult> remove_background(const Json&) { return command_router::unknown_command("file.image.remove_background"); }
Result<CommandResult> file_image_to_svg(const Json&) { return command_router::unknown_command("file.image_to_svg"); }
Result<CommandResult> file_svg_to_png(const Json&) { return command_router::unknown_command("file.svg_to_png"); }
Result<CommandResult> raw_svg_to_png(const Json&) { return command_router::unknown_command("image.svg_to_png"); }

}  // namespace project::commands::image_cmd
