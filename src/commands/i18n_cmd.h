/*
 * Declares the handlers that load the language list and one language's translation files.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::i18n_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> load_languages(const Json& params);
Result<CommandResult> load_translation(const Json& params);

}  // namespace project::commands::i18n_cmd
