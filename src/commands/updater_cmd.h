#pragma once
#include "commands/structures.h"
#include "thelib/result.h"

namespace project::commands::updater_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> update_functions(const Json& params);
Result<CommandResult> update_i18n(const Json& params);

}  // namespace project::commands::updater_cmd
