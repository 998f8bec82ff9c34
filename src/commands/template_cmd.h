/*
 * Declares the two template actions; each reads its parameters from a JSON object and returns a
 * command reply.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::template_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> list_templates(const Json& params);
Result<CommandResult> get_template_content(const Json& params);

}  // namespace project::commands::template_cmd
