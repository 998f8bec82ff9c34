/*
 * Bodies of the three IPC commands in errors::CallResult form. config_call goes straight to the
 * config router. Action and file-command calls go to their routers, log a failure with the
 * log_text form of params, and wrap the router's error with errors::pack_called_error.
 */
#include "main/ipc.h"

#include "app/actions.h"
#include "config/caller.h"
#include "functions/file/command_caller.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::main::ipc {

namespace {
constexpr std::string_view kTarget = "project";
using thelib::json::Json;
}  // namespace

errors::CallResult<std::string> config_call(const std::string& scope, const std::string& action, const std::string& params) {
    return config::caller::route(scope, action, params);
}

errors::CallResult<std::string> action_call(const std::string& action, std::string params) {
    // The log text is taken before params is moved into the router.
    const std::string logged = thelib::log_text::params(params);
    auto answer = app::actions::route(action, std::move(params), logged);
    if (!answer) {
        log::error(kTarget, "Failed to call action: {}, params: {}, error: {}", action, logged, answer.error());
        return errors::pack_called_error(answer.error());
    }
    return thelib::json::dump(*answer);
}

errors::CallResult<std::string> file_function_command_invoke(const std::string& command, std::string params) {
    auto answer = functions::file::command_caller::route(command, params);
    if (!answer) {
        log::error(kTarget, "Failed to call command: {}, params: {}, error: {}", command,
                   thelib::log_text::params(params), answer.error());
        return errors::pack_called_error(answer.error());
    }
    return *answer;
}

}  // namespace project::main::ipc
