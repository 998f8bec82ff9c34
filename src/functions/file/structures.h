#pragma once
#include <string>

#include "functions/common/structures.h"
#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::functions::file::structures {

using common::structures::FunctionMatches;
using common::structures::FunctionProfile;
using thelib::json::Json;

// A loaded file function.
struct FileFunction {
    std::string name;  // "file." + its directory name
    std::string func_type;
    FunctionProfile profile;
    FunctionMatches matches;
    Json variables = nullptr;
    std::string worker_file;
    std::string worker_utils_file;

    // Validates the definition; the error is the reason it is ignored.
    static Result<FileFunction> new_(const std::string& name, const Json& definition, const std::string& worker_file,
                                     const std::string& worker_utils_file);
    Json to_json() const;
};

}  // namespace project::functions::file::structures
