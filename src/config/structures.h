/*
 * Declares AppConfig, one settings document tied to its group and name, whose data is read,
 * changed and saved through its own methods.
 */
#pragma once
#include <filesystem>
#include <string>

#include "thelib/base/result.h"
#include "thelib/proc/sys.h"
#include "thelib/text/json.h"

namespace project::config::structures {

using thelib::json::Json;

using AppStatus = thelib::sys::AppStatus;

// One settings document: <app data>/settings/<group>/<name>.json
struct AppConfig {
    std::string group;
    std::string name;
    // After construction, only load_from_file, set and set_all change it.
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

}  // namespace project::config::structures
