#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::http_cmd {

using structures::CommandResult;
using thelib::json::Json;

// "http.download_file": {"url", "output_file" | "output_path", "resume"?, "headers"?}
Result<CommandResult> download_file(const Json& params);

}  // namespace project::commands::http_cmd
