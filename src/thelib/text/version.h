#pragma once
#include <string>
#include <string_view>

#include "thelib/base/result.h"

namespace project::thelib::version {

// Compares the first major.minor[.patch] found in each text under
// "=", ">", "<", ">=", "<=", "!=" or "eq", "gt", "lt", "ge", "le", "ne".
Result<bool> compare_semver(std::string_view version1, std::string_view op, std::string_view version2);

// Strict semantic versions ("v" prefix allowed, pre-releases before their
// release): -1, 0 or 1; fails on any other text.
Result<int> compare_versions(const std::string& a, const std::string& b);

}  // namespace project::thelib::version
