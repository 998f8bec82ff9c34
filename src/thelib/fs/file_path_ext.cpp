/*
 * Collects the lower-case extensions of files under a selection of paths, then adds markers for
 * how many paths, files and directories were chosen. get_all_extensions passes each selected path
 * to get_all_ext_handle_a_path. That function adds a regular file directly and hands a directory
 * to walk_dir, which recurses through sub-directories. All of them share one file counter, one
 * ExtensionSet and one Inside record of the directories entered, so a link back into the current
 * chain is skipped rather than walked again.
 */
#include "thelib/fs/file_path_ext.h"

#include <sys/stat.h>
#include <vector>

#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_path.h"
#include "thelib/text/debug_set.h"
#include "thelib/text/log.h"
#include "thelib/text/text_case.h"
#include "thelib/text/utf8.h"

namespace project::thelib::file_path {

namespace {

// Its log lines keep the path helpers' target.
constexpr std::string_view kTarget = "project::thelib::file_path";
constexpr std::size_t kMaxExtensions = 100;

using dir_walk::Dir;

void add_file(std::string_view name, std::uint32_t& counter, ExtensionSet& set) {
    ++counter;
    std::string ext = file_path::split_file_path(name).ext;
    if (!ext.empty()) set.insert(text_case::to_lower(ext));
}

// Sub-directories are opened relative to their open parent, so the walk
// costs no lookup of the whole path per entry.
Status walk_dir(Dir& dir, std::uint32_t& counter, ExtensionSet& set, dir_walk::Inside& inside) {
    while (auto entry = TRY(dir.next())) {
        // Once the set holds 100 extensions, the rest of this directory is still read, but nothing
        // is added or entered, so the walk winds down without going deeper.
        if (set.size() >= kMaxExtensions) continue;
        if (!utf8::is_valid(entry->name)) continue;
        struct stat child {};
        auto kind = dir.kind(*entry, child);
        if (!kind) continue;
        if (*kind == dir_walk::Kind::file) {
            add_file(entry->name, counter, set);
        } else if (*kind == dir_walk::Kind::dir) {
            const auto scope = inside.enter(child);
            if (!scope) continue;  // a link back to a directory the walk is inside
            Dir sub = TRY(Dir::open_at(dir, *entry));
            TRY(walk_dir(sub, counter, set, inside));
        }
    }
    return {};
}

}  // namespace

Status get_all_ext_handle_a_path(const std::string& path, std::uint32_t& counter, ExtensionSet& set) {
    auto st = dir_walk::stat_path(path);
    if (!st) return {};
    if (set.size() >= kMaxExtensions) return {};
    if (S_ISREG(st->st_mode)) {
        add_file(path, counter, set);
        return {};
    }
    if (!S_ISDIR(st->st_mode)) return {};
    dir_walk::Inside inside;
    const auto scope = inside.enter(*st);
    Dir dir = TRY(Dir::open(path));
    return walk_dir(dir, counter, set, inside);
}

ExtensionSet get_all_extensions(const std::unordered_set<std::string>& paths, std::uint32_t limit_walk_file) {
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "get_all_extensions for paths: {}. limit_walk_file: {}", debug_set(paths), limit_walk_file);
    ExtensionSet set;
    std::uint32_t counter = 0;
    // The limit is tested only between selected paths, so one large directory may count past it. A
    // failing path ends only its own walk because its status is dropped, and the unordered set
    // leaves the walking order unspecified.
    for (const auto& p : paths) {
        (void)get_all_ext_handle_a_path(p, counter, set);
        if (counter >= limit_walk_file) break;
    }
    if (paths.size() > 1) set.insert("/paths");
    const file_path::FileDirCount count = file_path::count_files_and_dirs_to_check_bulk(std::vector<std::string>(paths.begin(), paths.end()));
    if (count.files == 1) set.insert("/file");
    else if (count.files >= 2) set.insert("/files");
    if (count.dirs == 1) set.insert("/dir");
    else if (count.dirs >= 2) set.insert("/dirs");
    return set;
}

}  // namespace project::thelib::file_path
