#pragma once
// The bodies of the three IPC commands.
#include <string>

#include "errors.h"

namespace project::main::ipc {

errors::CallResult<std::string> config_call(const std::string& scope, const std::string& action, const std::string& params);
// The parameter texts are taken: a long text inside them keeps their buffer.
errors::CallResult<std::string> action_call(const std::string& action, std::string params);
errors::CallResult<std::string> file_function_command_invoke(const std::string& command, std::string params);

}  // namespace project::main::ipc
