#pragma once
#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::zip_cmd {

using structures::CommandResult;
using thelib::json::Json;

// "zip.unzip_file": {"input_file" | "input_path", "output_dir"}
Result<CommandResult> unzip_file(const Json& params);

}  // namespace project::commands::zip_cmd
