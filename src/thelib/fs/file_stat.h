#pragma once
// Tests of a path text; links are followed. A text holding a NUL byte names
// no path: it neither exists nor can be used.
#include <string_view>

#include "thelib/base/result.h"

namespace project::thelib::file_stat {

bool exists(std::string_view path);
bool is_file(std::string_view path);
bool is_dir(std::string_view path);
// Fails with the system's invalid-argument text when the path holds a NUL byte.
Status usable(std::string_view path);

}  // namespace project::thelib::file_stat
