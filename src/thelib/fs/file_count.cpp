/*
 * Counts directories and regular files, their sizes and their extensions under paths, following
 * links. walk goes depth-first, using Inside to skip a link back to a directory it is still
 * inside. count_in_paths counts each path on its own, keys the result by its home-relative text,
 * and sums all of them into "total".
 */
#include "thelib/fs/file_count.h"

#include <cerrno>
#include <sys/stat.h>

#include "thelib/base/os_error.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_path.h"
#include "thelib/text/utf8.h"

namespace project::thelib::file_count {

namespace {

using dir_walk::Dir;

void add_file(FilesCounter& c, std::string_view name, std::uint64_t size) {
    // Files are grouped by the extension that split_file_path finds in the name.
    std::string ext = file_path::split_file_path(name).ext;
    ++c.file_quantity;
    c.file_size_sum += size;
    ++c.file_quantity_of_types[ext];
    c.file_size_of_types[ext] += size;
    // Recomputed after each file, so the count stays equal to the map's size.
    c.file_type_quantity = c.file_quantity_of_types.size();
}

// `st` is the path's metadata, links followed. Sub-directories are walked
// after their parent's listing is closed, so depth costs no descriptors.
Status walk(const std::string& path, const struct stat& st, FilesCounter& c, dir_walk::Inside& inside) {
    // A regular file given as the top path is counted by itself, and no directory is counted.
    if (S_ISREG(st.st_mode)) {
        add_file(c, path, static_cast<std::uint64_t>(st.st_size));
        return {};
    }
    if (S_ISDIR(st.st_mode) && inside.contains(st)) return {};  // a link back to an ancestor
    // Anything that is not a regular file reaches this point and is counted as a directory before
    // it is opened.
    ++c.dir_quantity;

    std::vector<std::pair<std::string, struct stat>> subdirs;
    {
        Dir dir = TRY(Dir::open(path));
        while (auto entry = TRY(dir.next())) {
            // A name that is not UTF-8 has no path text to examine.
            if (!utf8::is_valid(entry->name)) return fail(os_error_text(ENOENT));
            // Links are followed, so a dangling link fails the walk with stat's error.
            const struct stat est = TRY(dir.stat(*entry, true));
            if (S_ISREG(est.st_mode))
                add_file(c, entry->name, static_cast<std::uint64_t>(est.st_size));
            else
                subdirs.emplace_back(file_path::join(path, entry->name), est);
        }
    }
    // The directory is entered only once its listing is closed, and it stays entered until its
    // children are done. Example: for a/back → a, back's metadata matches a's id, so contains()
    // skips it.
    const auto scope = inside.enter(st);
    // The first failing child stops the walk, and the counter keeps the tallies made so far.
    for (const auto& [child, est] : subdirs) TRY(walk(child, est, c, inside));
    c.file_type_quantity = c.file_quantity_of_types.size();
    return {};
}

// file_type_quantity is left to the caller, which must take it from the merged map. Example: {txt}
// and {txt, md} give 2, not 3.
void add_into(FilesCounter& total, const FilesCounter& c) {
    total.dir_quantity += c.dir_quantity;
    total.file_quantity += c.file_quantity;
    total.file_size_sum += c.file_size_sum;
    for (const auto& [ext, n] : c.file_quantity_of_types) total.file_quantity_of_types[ext] += n;
    for (const auto& [ext, n] : c.file_size_of_types) total.file_size_of_types[ext] += n;
}

}  // namespace

json::Json FilesCounter::to_json() const {
    json::Json quantities = json::Json::object();
    for (const auto& [ext, n] : file_quantity_of_types) quantities[ext] = n;
    json::Json sizes = json::Json::object();
    for (const auto& [ext, n] : file_size_of_types) sizes[ext] = n;
    return json::Json{
        {"dir_quantity", dir_quantity},
        {"file_quantity", file_quantity},
        {"file_quantity_of_types", std::move(quantities)},
        {"file_size_of_types", std::move(sizes)},
        {"file_size_sum", file_size_sum},
        {"file_type_quantity", file_type_quantity},
    };
}

Status count_size_and_quantity(const std::string& path, FilesCounter& counter) {
    // The top path is stat'd with links followed, and a failure here is the walk's failure.
    const struct stat st = TRY(dir_walk::stat_path(path));
    dir_walk::Inside inside;
    return walk(path, st, counter, inside);
}

Result<json::Json> count_in_paths(const std::vector<std::string>& paths) {
    FilesCounter total;
    json::Json result = json::Json::object();
    for (const auto& path : paths) {
        FilesCounter counter;
        // A single failing path fails the whole result.
        TRY(count_size_and_quantity(path, counter));
        // Two paths with the same home-relative text share one key, so the later overwrites the
        // earlier, while the total counts both.
        result[file_path::get_relative_path_with_home_dir(path)] = counter.to_json();
        add_into(total, counter);
    }
    total.file_type_quantity = total.file_quantity_of_types.size();
    result["total"] = total.to_json();
    return result;
}

}  // namespace project::thelib::file_count
