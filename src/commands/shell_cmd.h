#pragma once
#include <string>
#include <vector>

#include "commands/structures.h"
#include "thelib/base/result.h"

namespace project::commands::shell_cmd {

using structures::CommandResult;
using thelib::json::Json;

// Runs the installed program with the arguments the parameters hold.
Result<CommandResult> execute(const std::string& program, const Json& params);

// Texts as given, numbers in plain decimal, nested arrays flattened in
// place; null, booleans and objects are refused.
Result<std::vector<std::string>> convert_args_to_strings(const Json& args);

}  // namespace project::commands::shell_cmd
