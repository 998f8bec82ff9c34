/*
 * Answers existence and file or directory kind from one stat of the path through
 * dir_walk::stat_path; stat_of copies the result out only when the call succeeded, and usable
 * passes the text to os_path::check.
 */
#include "thelib/fs/file_stat.h"

#include <string>
#include <sys/stat.h>

#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/os_path.h"

namespace project::thelib::file_stat {

namespace {
bool stat_of(std::string_view path, struct stat& st) {
    auto got = dir_walk::stat_path(std::string(path));
    if (got) st = *got;
    return got.has_value();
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

Status usable(std::string_view path) { return os_path::check(path); }

}  // namespace project::thelib::file_stat
