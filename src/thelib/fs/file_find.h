#pragma once
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::file_find {

// Shows the item selected in its folder in the file manager; every failure
// is ignored.
void reveal_path(const std::string& path);

// The entries of dir whose names the pattern matches somewhere, in listing
// order; names, or full paths when is_full_path. An empty list when dir is
// not a directory. ignore_file and ignore_dir skip the entries that are
// themselves files or directories (a link is neither).
Result<std::vector<std::string>> dir_list(const std::string& dir, const std::string& pattern, bool is_full_path,
                                          bool ignore_file, bool ignore_dir);

}  // namespace project::thelib::file_find
