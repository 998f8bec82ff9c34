#pragma once
#include "commands/structures.h"
#include "commands/text_datetime.h"
#include "thelib/base/result.h"

namespace project::commands::text_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> regex_extract(const Json& params);
Result<CommandResult> regex_find_all(const Json& params);
Result<CommandResult> regex_match(const Json& params);
Result<CommandResult> replace_text(const Json& params);
Result<CommandResult> replace_words(const Json& params);
Result<CommandResult> split_text(const Json& params);

// The text group's handler that lives in a file of its own.
using text_datetime::datetime_split;

}  // namespace project::commands::text_cmd
