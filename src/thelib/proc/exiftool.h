#pragma once
#include <string>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::thelib::exiftool {

inline constexpr const char* kToolId = "tool.exe.exiftool";

// The first element of the array the installed metadata tool prints for the
// path ({} when it prints nothing, null for an empty or non-array report).
Result<json::Json> get_file_metadata(const std::string& path);

}  // namespace project::thelib::exiftool
