#include "thelib/file_path_ext.h"

#include <cerrno>
#include <dirent.h>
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

class DirHandle {
public:
    explicit DirHandle(const std::string& path) : dir_(::opendir(path.c_str())) {}
    ~DirHandle() {
        if (dir_) ::closedir(dir_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

Status walk(const std::string& path, std::uint32_t& counter, ExtensionSet& set, Inside& inside) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (set.size() >= kMaxExtensions) return {};
    if (S_ISREG(st.st_mode)) {
        ++counter;
        std::string ext = split_file_path(path).ext;
        if (!ext.empty()) set.insert(text_case::to_lower(ext));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return {};

    const auto id = std::make_pair(st.st_dev, st.st_ino);
    if (!inside.insert(id).second) return {};
    DirHandle dir(path);
    if (!dir.get()) {
        const int err = errno;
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
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!utf8::is_valid(name)) continue;
        result = walk(join(path, name), counter, set, inside);
        if (!result) break;
    }
    inside.erase(id);
    return result;
}

}  // namespace

Status get_all_ext_handle_a_path(const std::string& path, std::uint32_t& counter, ExtensionSet& set) {
    Inside inside;
    return walk(path, counter, set, inside);
}

ExtensionSet get_all_extensions(const std::unordered_set<std::string>& paths, std::uint32_t limit_walk_file) {
    log::debug(kTarget, "get_all_extensions for paths: {}. limit_walk_file: {}", debug_set(paths), limit_walk_file);
    ExtensionSet set;
    std::uint32_t counter = 0;
    for (const auto& p : paths) {
        (void)get_all_ext_handle_a_path(p, counter, set);
        if (counter >= limit_walk_file) break;
    }
    if (paths.size() > 1) set.insert("/paths");
    const FileDirCount count = count_files_and_dirs_to_check_bulk(std::vector<std::string>(paths.begin(), paths.end()));
    if (count.files == 1) set.insert("/file");
    else if (count.files >= 2) set.insert("/files");
    if (count.dirs == 1) set.insert("/dir");
    else if (count.dirs >= 2) set.insert("/dirs");
    return set;
}

}  // namespace project::thelib::file_path
