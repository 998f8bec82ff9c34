#pragma once
// A path text as the system takes it. A text holding a NUL byte would name a
// shorter path, so it is refused with the system's invalid-argument text.
#include <cerrno>
#include <string>
#include <string_view>

#include "thelib/base/os_error.h"
#include "thelib/base/result.h"

namespace project::thelib::os_path {

inline Status check(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
    return {};
}

inline Result<const char*> c_str(const std::string& path) {
    TRY(check(path));
    return path.c_str();
}

}  // namespace project::thelib::os_path
