/*
 * Declares get_item, which answers the element of params.array at params.index, negative indices
 * counting from the end.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::array_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> get_item(const Json& params);

}  // namespace project::commands::array_cmd
