#pragma once
#include <string>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::app::actions {

// The action route: parses the parameters once and answers through the
// command router (its built-ins are rows of the registry, registered here).
Result<thelib::json::Json> route(const std::string& action, const std::string& params);
// The same with the parameter text taken (a long text inside keeps its
// buffer); logged_params receives the text as its log lines show it. A text
// that is the value of a JSON string parsed here (decoded) is valid UTF-8
// already and is not checked for it again.
Result<thelib::json::Json> route(const std::string& action, std::string params, std::string& logged_params,
                                 bool decoded = false);

// The answer to an IPC command that no handler knows.
std::string declined_message(const std::string& command);

}  // namespace project::app::actions
