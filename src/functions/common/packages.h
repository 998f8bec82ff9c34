#pragma once
// The folder walk both catalogues share: one package folder a function, each
// with its definition ("config.json") and its script ("worker.js").
#include <functional>
#include <string>
#include <string_view>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::functions::common::packages {

struct Package {
    std::string name;        // the prefix, ".", the folder's name
    thelib::json::Json definition;
    std::string worker;      // the script's path, as lossy UTF-8
    std::string utils_file;  // the category's shared script under "_utils"
};

// Reads each sub-folder of the category folder `category` of the functions
// directory in use and hands the sound ones to `keep`. A folder without a
// readable definition or a script, or one `keep` fails for, is logged under
// `target` and skipped; only a missing functions directory fails.
Status read_packages(std::string_view target, const std::string& category, std::string_view prefix,
                     std::string_view utils_name, const std::function<Status(const Package&)>& keep);

}  // namespace project::functions::common::packages
