#pragma once
// Checks of command replies: the exact wire text of a success, or the error text.
#include <string>
#include <vector>

#include "commands/command_router.h"
#include "thelib/text/json.h"

namespace testsupport {

// What the route answers, as compact JSON of the reply, or "error: <text>".
inline std::string route_text(const std::string& action, const project::thelib::json::Json& params) {
    auto r = project::commands::command_router::route(action, params);
    if (!r) return "error: " + r.error();
    return project::thelib::json::dump(r->to_json());
}

// The wire text of a success reply with this content and these output paths.
inline std::string ok_text(const project::thelib::json::Json& content, const std::vector<std::string>& outputs = {},
                           const std::string& message = "") {
    project::thelib::json::Json reply = {
        {"content", content}, {"message", message}, {"output_paths", outputs}, {"status", "ok"}};
    return project::thelib::json::dump(reply);
}

inline std::string error_text(const std::string& message) { return "error: " + message; }

}  // namespace testsupport
