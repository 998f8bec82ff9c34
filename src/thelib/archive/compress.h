#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::compress {

// Extracts every entry of the archive into dir (created when missing). Files
// are created relative to the open output directory one component at a time,
// never following a link, and appear under their names only when complete.
Status unzip_to(const std::string& archive, const std::string& dir);

// The relative path an entry name is written to: cut at NUL, "\" as "/",
// root, ".", ".." and empty components dropped.
std::vector<std::string> sanitised_components(std::string_view name);

}  // namespace project::thelib::compress
