#pragma once
#include <chrono>
#include <string>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::thelib::exiftool {

inline constexpr const char* kToolId = "tool.exe.exiftool";

// The first element of the array the installed metadata tool prints for the
// path ({} when it prints nothing, null for an empty or non-array report).
// The tool is given the opened file, never the name again, and is killed
// after the time limit; either way it answers or fails.
Result<json::Json> get_file_metadata(const std::string& path);

// How long the tool may run (30 s); tests shorten it.
void set_time_limit(std::chrono::milliseconds limit);

}  // namespace project::thelib::exiftool
