#pragma once
// Unpacks gzip-compressed tar archives (ustar, GNU long names, pax paths):
// directories and regular files with their permission bits; any other kind
// of entry (links, devices) is refused.
#include <cstddef>
#include <string>

#include "thelib/base/result.h"

namespace project::thelib::tar {

// Extracts into dir (created when missing), dropping the first `strip` name
// components of each entry; an entry with no more components is skipped.
Status extract_tar_gz(const std::string& archive, const std::string& dir, std::size_t strip = 0);

}  // namespace project::thelib::tar
