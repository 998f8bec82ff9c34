/*
 * Answers whether a path exists, is a regular file or is a directory by calling stat, which
 * follows links, and checks that a path holds no NUL byte.
 */
#include "thelib/file_stat.h"

#include <string>
#include <sys/stat.h>

#include "thelib/os_error.h"

namespace project::thelib::file_stat {

namespace {
bool stat_of(std::string_view path, struct stat& st) {
    // A NUL would end the C string early and make stat look at a different path, so such a path is
    // treated as absent.
    if (path.find('\0') != std::string_view::npos) return false;
    return ::stat(std::string(path).c_str(), &st) == 0;
}
}  // namespace

bool exists(std::string_view path) {
    struct stat st {};
    return stat_of(path, st);
}

bool is_file(std::string_view path) {
    struct stat st {};
    return stat_of(path, st) && S_ISREG(st.st_mode);
}

bool is_dir(std::string_view path) {
    struct stat st {};
    return stat_of(path, st) && S_ISDIR(st.st_mode);
}

Status usable(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
    return {};
}

}  // namespace project::thelib::file_stat
