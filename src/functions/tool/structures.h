#pragma once
#include <string>
#include <vector>

#include "functions/common/structures.h"
#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::functions::tool::structures {

using common::structures::FunctionMatches;
using common::structures::FunctionProfile;
using thelib::json::Json;

struct RequiredVersion {
    std::string min;  // "" = no bound
    std::string max;
};

// A loaded tool: an external program ("tool.exe") or a model file ("tool.model").
struct ToolFunction {
    std::string name;  // "tool.exe." or "tool.model." + its directory name
    std::string func_type;
    FunctionProfile profile;
    FunctionMatches matches;
    std::string worker_file;
    std::string worker_utils_file;
    std::string bin_path;
    std::vector<std::string> bin_version_args;
    RequiredVersion required_bin_version;
    Json installation = nullptr;
    bool available = false;
    std::string version;

    // Validates the definition; the error is the reason it is ignored.
    static Result<ToolFunction> new_(const std::string& name, const Json& config, const std::string& worker_file,
                                     const std::string& worker_utils_file);
    Json to_json() const;
};

}  // namespace project::functions::tool::structures
