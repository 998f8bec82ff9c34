/*
 * Collects the lowercased extensions of the files under a set of paths, walking directories
 * recursively, and adds marker entries telling how many paths, files and directories were given.
 * get_all_extensions passes each path to get_all_ext_handle_a_path, which records a file directly
 * or starts walk_dir. walk_dir recurses with openat and fstatat relative to each open directory,
 * tracking the directories it is inside so link loops end. One counter counts files across all
 * paths, and new extensions are skipped once the set holds kMaxExtensions entries.
 */
#include "thelib/file_path_ext.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "thelib/debug_set.h"
#include "thelib/file_path.h"
#include "thelib/log.h"
#include "thelib/os_error.h"
#include "thelib/text_case.h"
#include "thelib/utf8.h"

namespace project::thelib::file_path {

namespace {

constexpr std::string_view kTarget = "project::thelib::file_path";
constexpr std::size_t kMaxExtensions = 100;

// The directories the walk is inside, so a link back to one ends there.
using Inside = std::set<std::pair<dev_t, ino_t>>;

// Closes the directory stream, or the descriptor when no stream was made.
class DirHandle {
public:
    // fdopendir takes over the descriptor on success, so the destructor closes either the stream
    // or, when fdopendir failed, the bare descriptor, never both.
    explicit DirHandle(int fd) : fd_(fd), dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {}
    ~DirHandle() {
        if (dir_) ::closedir(dir_);
        else if (fd_ >= 0) ::close(fd_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return dir_; }

private:
    int fd_;
    DIR* dir_;
};

// Every file counts toward the limit, with or without an extension; a name like "Photo.JPG" adds
// "jpg".
void add_file(std::string_view name, std::uint32_t& counter, ExtensionSet& set) {
    ++counter;
    std::string ext = split_file_path(name).ext;
    if (!ext.empty()) set.insert(text_case::to_lower(ext));
}

// Entries are examined relative to their open directory, so the walk costs
// no lookup of the whole path per entry.
Status walk_dir(int at, const char* name, const struct stat& st, std::uint32_t& counter, ExtensionSet& set,
                Inside& inside) {
    const auto id = std::make_pair(st.st_dev, st.st_ino);
    // A directory already on the current chain was reached through a link back to an ancestor and
    // is skipped without error.
    if (!inside.insert(id).second) return {};
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // errno is saved at once because fdopendir in DirHandle may change it; the error reported
    // comes from whichever call failed.
    const int open_errno = errno;
    DirHandle dir(fd);
    if (!dir.get()) {
        const int err = fd < 0 ? open_errno : errno;
        // Erased on failure too, so inside only ever holds the chain being walked.
        inside.erase(id);
        return fail(os_error_text(err));
    }
    Status result;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) result = fail(last_os_error());
            break;
        }
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        if (!utf8::is_valid(entry_name)) continue;
        struct stat child {};
        // fstatat with flags 0 follows links, so linked files and directories are visited; entries
        // that cannot be stat'ed are skipped.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &child, 0) != 0) continue;
        // Once the set is full, the remaining entries are still read but ignored.
        if (set.size() >= kMaxExtensions) continue;
        if (S_ISREG(child.st_mode)) {
            add_file(entry_name, counter, set);
        } else if (S_ISDIR(child.st_mode)) {
            result = walk_dir(::dirfd(dir.get()), entry->d_name, child, counter, set, inside);
            // A failure below ends this directory and is passed up, after this directory leaves
            // inside.
            if (!result) break;
        }
    }
    inside.erase(id);
    return result;
}

}  // namespace

Status get_all_ext_handle_a_path(const std::string& path, std::uint32_t& counter, ExtensionSet& set) {
    struct stat st {};
    // A path that cannot be stat'ed adds nothing and is not an error; a regular file is counted
    // and its extension taken from the whole path.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (set.size() >= kMaxExtensions) return {};
    if (S_ISREG(st.st_mode)) {
        add_file(path, counter, set);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return {};
    Inside inside;
    // AT_FDCWD resolves a relative path against the working directory.
    return walk_dir(AT_FDCWD, path.c_str(), st, counter, set, inside);
}

ExtensionSet get_all_extensions(const std::unordered_set<std::string>& paths, std::uint32_t limit_walk_file) {
    // The check avoids building the debug text when debug logging is off.
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "get_all_extensions for paths: {}. limit_walk_file: {}", debug_set(paths), limit_walk_file);
    ExtensionSet set;
    std::uint32_t counter = 0;
    for (const auto& p : paths) {
        (void)get_all_ext_handle_a_path(p, counter, set);
        if (counter >= limit_walk_file) break;
    }
    // Markers start with '/', which no extension can contain, because the extension comes from the
    // last path component.
    if (paths.size() > 1) set.insert("/paths");
    const FileDirCount count = count_files_and_dirs_to_check_bulk(std::vector<std::string>(paths.begin(), paths.end()));
    // A count of 1 gives the singular marker and 2 or more the plural; the early stop in counting
    // leaves both counts above 1, so it does not change the choice.
    if (count.files == 1) set.insert("/file");
    else if (count.files >= 2) set.insert("/files");
    if (count.dirs == 1) set.insert("/dir");
    else if (count.dirs >= 2) set.insert("/dirs");
    return set;
}

}  // namespace project::thelib::file_path
