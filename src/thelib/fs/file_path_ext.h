#pragma once
// The extension walk of the path module, behind the parsing of a selection.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "thelib/base/result.h"

namespace project::thelib::file_path {

using ExtensionSet = std::unordered_set<std::string>;

// The lower-case extensions of the files under the paths (at most 100), then
// "/paths", "/file" or "/files", "/dir" or "/dirs". No further selected path
// is walked once limit_walk_file files have been counted.
ExtensionSet get_all_extensions(const std::unordered_set<std::string>& paths, std::uint32_t limit_walk_file);

// Walks one path, counting files and adding extensions; an error (a directory
// or entry that cannot be read) ends the walk.
Status get_all_ext_handle_a_path(const std::string& path, std::uint32_t& counter, ExtensionSet& set);

}  // namespace project::thelib::file_path
