#pragma once
// Whole-file reads and writes with the system's error texts.
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace project::thelib::file_io {

Result<std::string> read_all(const std::string& path);
// Creates or truncates the file and writes all of data, in place.
Status write_all(const std::string& path, std::string_view data);

}  // namespace project::thelib::file_io
