#pragma once
#include <string>
#include <unordered_set>

#include "thelib/text/json.h"

namespace project::functions::file::methods {

// The registered functions that apply to a selection set (lower-case
// extensions and the markers "/file", "/dir", "/files", "/dirs", "/paths"):
// {"items": {name: function}, "names": [sorted names]}; {} when the
// registry's lock is broken.
thelib::json::Json get_supported_file_functions(std::unordered_set<std::string> exts);

}  // namespace project::functions::file::methods
