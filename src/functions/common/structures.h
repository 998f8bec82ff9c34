#pragma once
// The two sections every definition carries: "profile" and "matches".
#include <cstddef>
#include <string>
#include <unordered_set>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::functions::common::structures {

using thelib::json::Json;

// No definition file comes near this; a larger one is refused unread.
inline constexpr std::size_t kMaxDefinitionFile = 1u << 20;

// The member of an object, or null when it is absent or the value is no object.
Json member_or_null(const Json& value, const char* key);

struct FunctionProfile {
    Json title = nullptr;
    Json summary = nullptr;
    Json authors = nullptr;
    std::string version;
    std::string website;

    // Accepts any value; what is missing or mistyped takes its default.
    static FunctionProfile from_json(const Json& value);
    Json to_json() const;
};

struct FunctionMatches {
    std::unordered_set<std::string> extensions;
    std::unordered_set<std::string> platforms;
    std::string app_min;
    std::string app_max;

    static FunctionMatches from_json(const Json& value);
    Json to_json() const;
    // The platforms and the "app" bounds against the running application;
    // the error is the reason a definition is ignored.
    Status fits_current_app() const;
};

}  // namespace project::functions::common::structures
