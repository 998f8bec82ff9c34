/*
 * Implements the path actions of the "path_cmd" group. These cover existence checks, home-relative
 * rewrites, splitting, joining, reading, listing, temp and unused names, revealing paths in the
 * file manager, and deletion. Each handler reads its JSON parameters through the helpers at the
 * top and replies through with_content. Some helpers fail on a wrong type (strict_flag,
 * optional_text); others treat a wrong type as absent (loose_flag, text_or_empty). Deletion works
 * in steps: locate_item resolves each path's parent, then inside compares the result with the
 * resolved app data directory. Paths inside that directory are removed permanently; the rest go to
 * the platform trash.
 */
#include "commands/path_cmd.h"
#include "commands/registry.h"

#include <filesystem>
#include <sys/stat.h>

#include "app/resource.h"
#include "commands/utils.h"
#include "thelib/base/os_error.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_find.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/fs/os_path.h"
#include "thelib/platform/files.h"
#include "thelib/text/log.h"
#include "thelib/text/text_case.h"
#include "thelib/text/utf8.h"

namespace project::commands::path_cmd {

namespace {

using utils::get_string_val_from_params;
namespace file_path = thelib::file_path;
namespace file_stat = thelib::file_stat;
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "project::commands::path_cmd";

using structures::with_content;

// "input_paths" as an array of texts, each rewritten.
Result<CommandResult> rewrite_paths(const Json& params, std::string (*rewrite)(std::string_view)) {
    // One element that is not a text fails the whole call, and no partial list is returned. Output
    // order follows input order.
    if (!params.is_object() || !params.contains("input_paths")) return fail("input_paths is required");
    const Json& paths = params["input_paths"];
    if (!paths.is_array()) return fail("input_paths must be an array");
    Json out = Json::array();
    for (const auto& p : paths) {
        if (!p.is_string()) return fail("path must be a string: " + thelib::json::debug(p));
        out.push_back(rewrite(p.get_ref<const std::string&>()));
    }
    return with_content(std::move(out));
}

// An optional text: absent gives nothing; any value but a text fails.
Result<std::optional<std::string>> optional_text(const Json& params, const std::string& key, const std::string& error) {
    const Json* v = utils::find_param(params, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return fail(error);
    return std::optional<std::string>(v->get<std::string>());
}

// The first key when present, else the second.
Result<std::optional<std::string>> optional_text_of(const Json& params, const std::string& first,
                                                    const std::string& second) {
    // The first key wins whenever it is present, even with a wrong type, and the second key is
    // then never read. For example, {"ext": 1, "extension": "png"} fails with "ext must be a
    // string".
    if (params.is_object() && params.contains(first)) return optional_text(params, first, first + " must be a string");
    return optional_text(params, second, second + " must be a string");
}

// A missing key reads as false. A key that is present but not a boolean fails, and the key is
// named in the message.
Result<bool> strict_flag(const Json& params, const std::string& key) {
    const Json* v = utils::find_param(params, key);
    if (!v) return false;
    if (!v->is_boolean()) return fail(key + " must be a boolean");
    return v->get<bool>();
}

// A missing key or any value that is not a boolean reads as false, and no error is raised.
bool loose_flag(const Json& params, const std::string& key) {
    const Json* v = utils::find_param(params, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Entries that are not texts or are empty are skipped silently. So are paths that do not exist
// after home-dir expansion. No reply says which entries were revealed.
void locate_each(const Json& paths) {
    for (const auto& p : paths) {
        if (!p.is_string() || p.get_ref<const std::string&>().empty()) continue;
        const std::string path = file_path::get_absolute_path_with_home_dir(p.get_ref<const std::string&>());
        if (file_stat::exists(path)) thelib::file_find::reveal_path(path);
    }
}

// "." and ".." worked out on the text alone; for paths that cannot be resolved.
std::string lexically_normal(const std::string& absolute) {
    // Splits on '/' and keeps a stack of parts. For example, "/a/./b/../c/" keeps a and c and
    // gives "/a/c". A ".." at the root is dropped, so "/../x" gives "/x". An input with no parts
    // left gives "/".
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < absolute.size()) {
        std::size_t j = absolute.find('/', i);
        if (j == std::string::npos) j = absolute.size();
        std::string part = absolute.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

struct Located {
    std::string path;  // absolute, the parent resolved
    // True only when canonical succeeded. In that case path is built from a real parent; otherwise
    // path is the lexical form and error holds the reason.
    bool resolved = false;
    std::string error;  // why the parent could not be resolved
};

// The path made absolute with its parent resolved through every link; the
// item itself is not resolved, so a link stays the link.
Located locate_item(const std::string& given) {
    std::string absolute = given;
    // A relative path is joined to the current working directory before anything is resolved.
    if (!given.starts_with('/')) {
        std::error_code ec;
        absolute = file_path::join(fs::current_path(ec).string(), given);
    }
    Located out;
    auto name = file_path::file_name_of(absolute);
    auto parent = file_path::parent_of(absolute);
    // When the path has both a name and a parent, only the parent is canonicalised, so a final
    // link is not followed. Otherwise the whole path is canonicalised. An empty parent, as for
    // "/x", means the root.
    auto base = name && parent ? thelib::platform::canonical(parent->empty() ? "/" : *parent)
                               : thelib::platform::canonical(absolute);
    // Even on failure the lexical form is returned so callers can still compare it, and resolved
    // stays false.
    if (!base) {
        out.path = lexically_normal(absolute);
        out.error = base.error();
        return out;
    }
    out.path = name && parent ? file_path::join(*base, *name) : *base;
    out.resolved = true;
    return out;
}

bool inside(const std::string& path, const std::string& dir) {
    // Matches the directory itself or any path below it on a component boundary. With dir "/data",
    // "/data/x" is inside but "/database" is not. Indexing at dir.size() stays in range because
    // starts_with plus inequality means path is longer than dir.
    return path == dir || (path.starts_with(dir) && (dir.ends_with('/') || path[dir.size()] == '/'));
}

// A directory with everything in it, else a file; a link itself, never its
// target; anything else (missing, a dangling link) is left alone.
Status remove_permanently(const std::string& path) {
    // The stat does not follow links. A path that cannot be statted counts as already gone, and
    // the call succeeds.
    const auto lst = thelib::dir_walk::stat_path(path, false);
    if (!lst) return {};
    const bool is_dir = file_stat::is_dir(path), is_file = file_stat::is_file(path);
    // A path that is neither a directory nor a file, such as a dangling link, is left in place and
    // success is returned.
    if (!is_dir && !is_file) return {};
    std::error_code ec;
    // The S_ISLNK test on the unfollowed stat keeps a link that reports as a directory from being
    // removed recursively. Such a link falls to fs::remove, which removes only the link.
    if (is_dir && !S_ISLNK(lst->st_mode)) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) return fail(thelib::os_error_text(ec));
    return {};
}

constexpr std::string_view kTrashError = "Error during a `trash` operation: ";

}  // namespace

Result<CommandResult> is_exists(const Json& params) {
    auto path = TRY(get_string_val_from_params({"input_path", "path"}, params));
    return with_content(file_stat::exists(path));
}

Result<CommandResult> relative_with_home_dir(const Json& params) {
    return rewrite_paths(params, file_path::get_relative_path_with_home_dir);
}

Result<CommandResult> absolute_with_home_dir(const Json& params) {
    return rewrite_paths(params, file_path::get_absolute_path_with_home_dir);
}

Result<CommandResult> split_path(const Json& params) {
    auto path = TRY(get_string_val_from_params({"file_path", "path"}, params));
    auto parts = file_path::split_file_path(path);
    // Only the extension is lower-cased; dir and stem keep their case. For example, an extension
    // JPG comes back as jpg.
    return with_content(Json{{"dir", parts.dir}, {"ext", thelib::text_case::to_lower(parts.ext)}, {"stem", parts.stem}});
}

Result<CommandResult> read_path(const Json& params) {
    auto path = TRY(get_string_val_from_params({"file_path", "path"}, params));
    const bool list_names = loose_flag(params, "list_sub_names");
    const bool list_paths = loose_flag(params, "list_sub_paths");
    auto parts = file_path::split_file_path(path);
    const bool is_dir = file_stat::is_dir(path);
    Json content = {
        {"is_exists", file_stat::exists(path)},
        {"is_file", file_stat::is_file(path)},
        {"is_dir", is_dir},
        {"parent_dir", parts.dir},
        {"file_name", thelib::utf8::lossy(file_path::file_name_of(path).value_or(""))},
        {"file_stem", parts.stem},
        {"file_ext", thelib::text_case::to_lower(parts.ext)},
    };
    // Listings are added only for directories. The third argument chooses names (false) or full
    // paths (true), and a listing failure fails the whole reply through TRY.
    if (list_names && is_dir) {
        auto names = TRY(thelib::file_find::dir_list(path, ".*", false, false, false));
        content["sub_names"] = std::move(names);
    }
    if (list_paths && is_dir) {
        auto paths = TRY(thelib::file_find::dir_list(path, ".*", true, false, false));
        content["sub_paths"] = std::move(paths);
    }
    // What the path leads to, links followed, as "<device>:<inode>": how a walk
    // tells a link back into a folder it is inside from one that only looks alike.
    if (loose_flag(params, "with_identity")) {
        // If the followed stat fails, the identity key is left out and the reply still succeeds.
        if (auto st = thelib::dir_walk::stat_path(path, true)) {
            content["identity"] = std::to_string(st->st_dev) + ":" + std::to_string(st->st_ino);
        }
    }
    return with_content(std::move(content));
}

Result<CommandResult> make_unused_file_path(const Json& params) {
    auto path = TRY(get_string_val_from_params({"input_file", "input_path"}, params));
    auto ext = TRY(optional_text(params, "ext", "ext must be a string"));
    auto unused = TRY(file_path::get_unique_filepath(path, std::nullopt, ext));
    return with_content(std::move(unused));
}

Result<CommandResult> locate_path(const Json& params) {
    // A missing or non-array list gives a single error message. Bad elements are then filtered out
    // quietly by locate_each, and the reply is null.
    if (!params.is_object() || !params.contains("input_paths") || !params["input_paths"].is_array())
        return fail("Missing input_paths");
    locate_each(params["input_paths"]);
    return with_content(nullptr);
}

Result<CommandResult> locate_app_data_dir(const Json&) {
    auto dir = TRY(app::resource::get_app_data_dir());
    locate_each(Json::array({thelib::utf8::lossy(dir.string())}));
    return with_content(nullptr);
}

Result<CommandResult> join_path(const Json& params) {
    if (!params.is_object() || !params.contains("parts")) return fail("`parts` is required");
    const Json& parts = params["parts"];
    if (!parts.is_array()) return fail("`parts` must be an array");
    if (parts.empty()) return fail("`parts` must not be empty");
    // Non-text parts count as empty, and a part starting with '/' restarts the join. For example,
    // ["a", "b/", "/c", "d"] gives "/c/d", and ["a", 1, "b"] gives "a/b".
    std::string joined = text_or_empty(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string part = text_or_empty(parts[i]);
        if (part.starts_with('/')) {
            joined = part;
            continue;
        }
        if (!joined.empty() && !joined.ends_with('/')) joined += '/';
        joined += part;
    }
    log::debug(kTarget, "joined path: {}", thelib::json::quoted(joined));
    return with_content(std::move(joined));
}

Result<CommandResult> dir_list(const Json& params) {
    auto dir = TRY(get_string_val_from_params({"input_dir", "dir"}, params));
    auto pattern = TRY(optional_text(params, "pattern", "regex `pattern` must be a string"));
    auto is_full_path = TRY(strict_flag(params, "is_full_path"));
    auto ignore_file = TRY(strict_flag(params, "ignore_file"));
    auto ignore_dir = TRY(strict_flag(params, "ignore_dir"));
    auto entries =
        thelib::file_find::dir_list(dir, pattern.value_or(".*"), is_full_path, ignore_file, ignore_dir);
    if (!entries) return fail(entries.error());
    return with_content(std::move(*entries));
}

Result<CommandResult> new_temp_file_path(const Json& params) {
    auto ext = TRY(optional_text_of(params, "ext", "extension"));
    auto dir = TRY(optional_text_of(params, "parent_dir", "dir"));
    std::string parent = dir.value_or("");
    // A missing or empty parent falls back to the .temp folder in the app data directory. The
    // chosen folder must pass file_stat::usable before a name is made, and the extension defaults
    // to "tmp".
    if (parent.empty()) {
        auto data = app::resource::get_app_data_dir();
        if (!data) return fail("Can't get dir for temp file: " + data.error());
        parent = (*data / ".temp").string();
    }
    if (auto st = file_stat::usable(parent); !st) return fail(st.error());
    auto path = TRY(file_path::new_temp_file_path(parent, ext.value_or("tmp")));
    return with_content(std::move(path));
}

Result<CommandResult> delete_path(const Json& params) {
    const Json* list = nullptr;
    // input_paths wins over paths when both are present. Whichever one is chosen must be an array.
    if (params.is_object() && params.contains("input_paths")) {
        list = &params["input_paths"];
        if (!list->is_array()) return fail("input_paths must be an array");
    } else if (params.is_object() && params.contains("paths")) {
        list = &params["paths"];
        if (!list->is_array()) return fail("paths must be an array");
    } else {
        return fail("parameter `input_paths` or `paths` is required");
    }
    std::vector<std::string> paths;
    for (const auto& p : *list) {
        // Entries that are not texts or are empty are skipped. Every remaining path must pass
        // os_path::check before anything is deleted, so one bad path stops the call with nothing
        // removed.
        std::string text = text_or_empty(p);
        if (text.empty()) continue;
        TRY(thelib::os_path::check(text));
        paths.push_back(std::move(text));
    }

    auto data = TRY(app::resource::get_app_data_dir());
    // Compared as resolved paths, so ".." or a link cannot reach outside unseen.
    const std::string data_text = thelib::utf8::lossy(data.string());
    // If the data directory itself cannot be canonicalised, locate_item's path for it is used
    // instead.
    const std::string data_dir = thelib::platform::canonical(data_text).value_or(locate_item(data_text).path);

    std::uint64_t count = 0;
    std::vector<std::string> to_trash;
    // This first pass removes paths inside the data directory permanently and queues all other
    // paths for the trash. It runs completely before any trashing starts.
    for (const auto& p : paths) {
        Located item = locate_item(p);
        if (!inside(item.path, data_dir)) {
            to_trash.push_back(p);
            continue;
        }
        if (item.resolved)
            if (auto st = remove_permanently(item.path); !st) return fail(st.error());
        ++count;
    }
    for (const auto& p : to_trash) {
        Located item = locate_item(p);
        // Each queued path is located again and must have a resolved parent before it is trashed.
        // The first failure ends the call, and paths already trashed stay in the trash.
        if (!item.resolved)
            return fail(std::string(kTrashError) + "cannot resolve the parent of " + thelib::json::quoted(p) + ": " +
                        item.error);
        if (auto st = thelib::platform::trash(item.path); !st) return fail(std::string(kTrashError) + st.error());
        ++count;
    }
    // The count covers inside paths handled plus paths trashed. For example, two files in the data
    // folder and one elsewhere give 3.
    return with_content(count);
}

namespace {

// This static object adds every path_cmd action to the registry before main runs, and a duplicate
// name aborts.
const registry::Group kActions("path_cmd", {
    {"dir.list", dir_list},
    {"path.absolute.with_home_dir", absolute_with_home_dir},
    {"path.delete", delete_path},
    {"path.exists", is_exists},
    {"path.join", join_path},
    {"path.locate", locate_path},
    {"path.locate.app_data_dir", locate_app_data_dir},
    {"path.make_unused_path", make_unused_file_path},
    {"path.new_temp_file_path", new_temp_file_path},
    {"path.read", read_path},
    {"path.relative.with_home_dir", relative_with_home_dir},
    {"path.split", split_path},
});

}  // namespace

}  // namespace project::commands::path_cmd
