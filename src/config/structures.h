#pragma once
#include <filesystem>
#include <string>

#include "thelib/json.h"
#include "thelib/result.h"

namespace project::config::structures {

using thelib::json::Json;

struct AppStatus {
    std::string version;
};

// One settings document: <app data>/settings/<group>/<name>.json
struct AppConfig {
    std::string group;
    std::string name;
    Json data = Json::object();

    static AppConfig new_(std::string group, std::string name);

    Result<std::filesystem::path> get_file() const;
    Status load_from_file();
    Json get_all() const;
    Result<Json> get(Json keys) const;
    Result<Json> set(Json entries);
    Result<Json> set_all(Json document);
    Status save_to_file() const;
};

// Writes text to a temporary file beside path and renames it over path.
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

}  // namespace project::config::structures
