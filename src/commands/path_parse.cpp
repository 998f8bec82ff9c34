/*
 * Answers "path.parse_for_task" by describing a selection of paths. For each distinct path it
 * gives the parts and the kind. It also reports the extensions found under the selection, with the
 * gathering bounded by kLimitWalkFile, the file functions that support those extensions, and
 * whether the selection holds several files or folders.
 */
#include "commands/path_parse.h"
#include "commands/registry.h"

#include <algorithm>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "commands/file_functions.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_path_ext.h"

namespace project::commands::path_parse {

namespace {

constexpr std::uint32_t kLimitWalkFile = 500;

Json path_item(const std::string& path) {
    auto [dir, stem, ext] = thelib::file_path::split_file_path(path);
    // If the path cannot be statted, exists, is_dir and is_file are all false. For a directory,
    // ext is cleared even when split found one, so a folder named "my.folder" reports ext "".
    const auto st = thelib::dir_walk::stat_path(path);
    const bool exists = st.has_value();
    const bool is_dir = exists && S_ISDIR(st->st_mode);
    const bool is_file = exists && S_ISREG(st->st_mode);
    if (is_dir) ext.clear();
    return Json{{"full", path},
                {"rel_full", thelib::file_path::get_relative_path_with_home_dir(path)},
                {"dir", dir},
                {"stem", stem},
                {"ext", ext},
                {"is_dir", is_dir},
                {"is_file", is_file},
                {"is_exist", exists}};
}

}  // namespace

Result<CommandResult> parse_for_task(const Json& params) {
    auto input = params.is_object() ? params.find("input_paths") : params.end();
    if (!params.is_object() || input == params.end() || !input->is_array()) return fail("Missing input_paths");

    std::unordered_set<std::string> selected;
    // Elements that are not texts become "" and duplicates collapse. For example, ["b", "a", "b",
    // 1] gives items for "", "a" and "b" in that order.
    for (const auto& element : *input) selected.insert(element.is_string() ? element.get<std::string>() : "");

    std::vector<std::string> ordered(selected.begin(), selected.end());
    std::sort(ordered.begin(), ordered.end());  // distinct texts, byte order
    Json items = Json::array();
    for (const auto& path : ordered) items.push_back(path_item(path));

    // The unordered set, not the sorted list, is what feeds the extension and count helpers.
    auto exts = thelib::file_path::get_all_extensions(selected, kLimitWalkFile);
    Json file_exts = Json::array();
    for (const auto& e : exts) file_exts.push_back(e);
    Json functions = file_functions::supported(exts);

    const auto count = thelib::file_path::count_files_and_dirs_to_check_bulk(
        std::vector<std::string>(selected.begin(), selected.end()));

    CommandResult result;
    result.content = Json{{"file_exts", std::move(file_exts)},
                          {"file_functions", std::move(functions)},
                          {"is_multiple_dirs", count.dirs >= 2},
                          {"is_multiple_files", count.files >= 2},
                          {"paths", std::move(items)}};
    return result;
}

namespace {

const registry::Group kActions("path_parse", {
    {"path.parse_for_task", parse_for_task},
});

}  // namespace

}  // namespace project::commands::path_parse
