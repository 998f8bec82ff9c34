#pragma once
// Extended attributes of a path itself: a final symbolic link is not followed.
// On Linux the names carry their namespace ("user.comment").
#include <optional>
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::platform {

// The attribute names in the order the file system lists them.
Result<std::vector<std::string>> list_xattrs(const std::string& path);
// The value's bytes, or nothing when it cannot be read (gone, no permission).
std::optional<std::string> read_xattr(const std::string& path, const std::string& name);

}  // namespace project::thelib::platform
