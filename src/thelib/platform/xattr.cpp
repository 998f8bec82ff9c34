/*
 * Reads extended attribute names and values of a path without following a final symbolic link,
 * through llistxattr and lgetxattr. Both go through read_sized, which asks for the size with a
 * null buffer, sizes the string, then reads, and asks again when the data grew in between.
 */
#include "thelib/platform/xattr.h"

#include <cerrno>
#include <sys/xattr.h>

#include "thelib/base/os_error.h"

namespace project::thelib::platform {

// A list or value may grow between asking its size and reading it: ask again.
template <class Call>
static ssize_t read_sized(std::string& buffer, Call call) {
    // Gives up after 8 rounds with ERANGE, so a value that keeps growing cannot loop for ever.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return size;
        buffer.resize(static_cast<std::size_t>(size));
        // A size of 0 needs no second call: an empty list or value is answered as empty.
        if (size == 0) return 0;
        const ssize_t got = call(buffer.data(), buffer.size());
        if (got >= 0) {
            // The data may have shrunk since its size was asked, so the buffer is cut to what was
            // read.
            buffer.resize(static_cast<std::size_t>(got));
            return got;
        }
        // Any error but ERANGE ends the read, with errno left for the caller.
        if (errno != ERANGE) return got;
    }
    errno = ERANGE;
    return -1;
}

Result<std::vector<std::string>> list_xattrs(const std::string& path) {
    std::string buffer;
    if (read_sized(buffer, [&](char* b, std::size_t n) { return ::llistxattr(path.c_str(), b, n); }) < 0)
        return fail(last_os_error());
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < buffer.size()) {
        // The list is NUL-terminated names back to back: "user.a\0user.b\0" gives two names; empty
        // pieces are skipped.
        const std::size_t end = buffer.find('\0', start);
        const std::size_t stop = end == std::string::npos ? buffer.size() : end;
        if (stop > start) names.emplace_back(buffer, start, stop - start);
        start = stop + 1;
    }
    return names;
}

std::optional<std::string> read_xattr(const std::string& path, const std::string& name) {
    std::string value;
    if (read_sized(value, [&](char* b, std::size_t n) { return ::lgetxattr(path.c_str(), name.c_str(), b, n); }) < 0)
        return std::nullopt;
    return value;
}

}  // namespace project::thelib::platform
