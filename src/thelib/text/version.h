#pragma once
#include <string_view>

#include "thelib/base/result.h"

namespace project::thelib::version {

// Compares the first major.minor[.patch] found in each text under
// "=", ">", "<", ">=", "<=", "!=" or "eq", "gt", "lt", "ge", "le", "ne".
Result<bool> compare_semver(std::string_view version1, std::string_view op, std::string_view version2);

}  // namespace project::thelib::version
