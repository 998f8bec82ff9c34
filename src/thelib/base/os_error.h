#pragma once
#include <cerrno>
#include <string>
#include <system_error>

namespace project::thelib {

// The system's own description of an error number, e.g. "No such file or directory (os error 2)".
// errno is left as it was, so a caller of a failed helper can still tell the code.
inline std::string os_error_text(int code) {
    const int saved = errno;
    std::string text = std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
    errno = saved;
    return text;
}

inline std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return os_error_text(ec.value());
    return ec.message();
}

inline std::string last_os_error() { return os_error_text(errno); }

}  // namespace project::thelib
