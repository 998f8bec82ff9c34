#pragma once
#include "commands/structures.h"
#include "thelib/result.h"

namespace project::commands::text_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> datetime_split(const Json& params);
Result<CommandResult> regex_extract(const Json& params);
Result<CommandResult> regex_find_all(const Json& params);
Result<CommandResult> regex_match(const Json& params);
Result<CommandResult> replace_text(const Json& params);
Result<CommandResult> replace_words(const Json& params);
Result<CommandResult> split_text(const Json& params);

}  // namespace project::commands::text_cmd
