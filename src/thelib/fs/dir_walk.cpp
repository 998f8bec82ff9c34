/*
 * Opens directory listings by path, by descriptor or below an open listing, reads their entries
 * without "." and "..", and answers an entry's metadata or kind. Each sub-listing is opened
 * through the parent's descriptor, so no full path is looked up again.
 */
#include "thelib/fs/dir_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "thelib/base/os_error.h"
#include "thelib/fs/os_path.h"

namespace project::thelib::dir_walk {

Result<Dir> Dir::open(const std::string& path) {
    const char* p = TRY(os_path::c_str(path));
    DIR* d = ::opendir(p);
    if (!d) return fail(last_os_error());
    return Dir(d);
}

namespace {
// The folder at name below dir_fd, as a listing.
Result<DIR*> open_below(int dir_fd, const char* name) {
    // O_DIRECTORY makes a non-directory fail here. Once fdopendir succeeds the listing owns fd, so
    // fd is closed by hand only when fdopendir fails.
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(last_os_error());
    DIR* d = ::fdopendir(fd);
    if (!d) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        ::close(fd);
        return fail(os_error_text(e));
    }
    return d;
}
}  // namespace

// Opening "." below dir_fd gives the listing a descriptor of its own, so the caller's dir_fd stays
// the caller's to close.
Result<Dir> Dir::open_fd(int dir_fd) { return Dir(TRY(open_below(dir_fd, "."))); }

Result<Dir> Dir::open_at(const Dir& parent, const Entry& entry) { return Dir(TRY(open_below(parent.fd(), entry.name.data()))); }

Result<std::optional<Entry>> Dir::next() {
    for (;;) {
        // readdir answers null both at the end and on an error, and only errno set by it tells
        // them apart.
        errno = 0;
        const dirent* e = ::readdir(dir_.get());
        if (!e) {
            if (errno != 0) return fail(last_os_error());
            return std::optional<Entry>();
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        return std::optional<Entry>(Entry{name, e->d_type});
    }
}

Result<struct stat> Dir::stat(const Entry& entry, bool follow) const {
    struct stat st {};
    // The name is a listing's own, NUL-terminated.
    if (::fstatat(fd(), entry.name.data(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
    return st;
}

Result<Kind> Dir::kind(const Entry& entry, struct stat& st) {
    // Before any entry has been stat'd, even a regular file is stat'd, so a folder that cannot be
    // searched fails here as stat would. Example: the first DT_REG entry is stat'd, and later ones
    // are answered from the listing. A DT_FIFO entry is answered as other without a stat.
    if (entry.type == DT_REG && searchable_) return Kind::file;
    if (entry.type != DT_REG && entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN &&
        searchable_)
        return Kind::other;
    // `st` is filled only on this path. searchable_ is set only after a stat succeeds, because TRY
    // returns first on failure.
    st = TRY(stat(entry, true));
    searchable_ = true;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::dir;
    return Kind::other;
}

// The descriptor belongs to the DIR and is closed with it.
int Dir::fd() const { return ::dirfd(dir_.get()); }

Result<struct stat> stat_path(const std::string& path, bool follow) {
    const char* p = TRY(os_path::c_str(path));
    struct stat st {};
    // follow chooses stat, which follows a final link, or lstat, which describes the link itself.
    if ((follow ? ::stat(p, &st) : ::lstat(p, &st)) != 0) return fail(last_os_error());
    return st;
}

}  // namespace project::thelib::dir_walk
