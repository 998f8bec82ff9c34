#pragma once
#include <string>
#include <vector>

#include "thelib/text/json.h"

namespace project::commands::structures {

using thelib::json::Json;

// The reply of every command.
struct CommandResult {
    std::string status = "ok";
    std::string message;
    std::vector<std::string> output_paths;
    Json content = nullptr;

    static CommandResult default_() { return {}; }
    void add_output_path(const std::string& path) { output_paths.push_back(path); }
    // {"content", "message", "output_paths", "status"}
    Json to_json() const&;
    // Moves the content out instead of copying it.
    Json to_json() &&;
};

// An "ok" reply carrying that content.
inline CommandResult with_content(Json content) {
    CommandResult result;
    result.content = std::move(content);
    return result;
}

}  // namespace project::commands::structures
