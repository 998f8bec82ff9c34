#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::updater_cmd {

using structures::CommandResult;
using thelib::json::Json;

// "updater.update_functions" / "updater.update_i18n": refresh the versioned
// copy from the release server when its signed package is newer.
Result<CommandResult> update_functions();
Result<CommandResult> update_i18n();
// "updater.download_app_windows_installer": {"version"}; a plain download.
Result<CommandResult> download_app_windows_installer(const Json& params);

}  // namespace project::commands::updater_cmd
