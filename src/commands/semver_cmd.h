/*
 * Declares the semver.compare handler, which takes a request's JSON parameters.
 */
#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::semver_cmd {

using structures::CommandResult;
using thelib::json::Json;

Result<CommandResult> compare(const Json& params);

}  // namespace project::commands::semver_cmd
