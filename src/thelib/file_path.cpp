// Path component rules: components are separated by "/"; repeated
// separators, a trailing separator and "." components other than a leading
// one are ignored; a leading "/" is the root. The parent drops the last
// component; the file name is the last component when it is an ordinary
// name; stem and extension split the name at its last point, except that a
// name whose only point is its first character is all stem.
#include "thelib/file_path.h"

#include <filesystem>
#include <random>
#include <set>
#include <sys/stat.h>

#include "thelib/dir_walk.h"
#include "thelib/os_error.h"
#include "thelib/platform/platform.h"
#include "thelib/utf8.h"

namespace project::thelib::file_path {

namespace fs = std::filesystem;

namespace {

// Kinds of component: the leading "/", a kept ".", "..", and any other name.
enum class Kind { root, cur, parent, normal };

struct Component {
    Kind kind;
    std::size_t begin;  // byte offsets into the path
    std::size_t end;
};

// Splits p by the rules above: "a//b/./c/" gives normal a [0,1), b [3,4) and c [7,8); "./a" keeps
// its "." but "/./a" does not, since first is true only without a root.
std::vector<Component> components(std::string_view p) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!p.empty() && p[0] == '/') {
        out.push_back({Kind::root, 0, 1});
        i = 1;
    }
    bool first = out.empty();
    while (i < p.size()) {
        if (p[i] == '/') {
            ++i;
            continue;
        }
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view name = p.substr(i, j - i);
        if (name == ".") {
            if (first) out.push_back({Kind::cur, i, j});
        } else if (name == "..") {
            out.push_back({Kind::parent, i, j});
        } else {
            out.push_back({Kind::normal, i, j});
        }
        first = false;
        i = j;
    }
    return out;
}

// The path text up to and including the component before index n.
std::string prefix_through(std::string_view p, const std::vector<Component>& comps, std::size_t n) {
    if (n == 0) return "";
    // Ends at the end of component n-1, so separators after it are dropped: for "a//b/" with n = 1
    // this is "a".
    return std::string(p.substr(0, comps[n - 1].end));
}

std::pair<std::optional<std::string>, std::optional<std::string>> split_name(const std::string& name) {
    // "..", names without a point, and names whose only point is at index 0 such as ".bashrc" are
    // all stem; "a.tar.gz" splits into "a.tar" and "gz", and "a." into "a" and an empty extension.
    if (name == "..") return {name, std::nullopt};
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return {name, std::nullopt};
    if (dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Follows links, so a dangling link counts as a free name.
bool metadata_readable(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

using dir_walk::DirId;

// Adds the regular files and directories below dir to the caller's totals, following links through
// status. inside holds only the directories on the current chain and each is erased on the way
// out, so only a link back to an ancestor is cut off, while a directory reached by two separate
// routes is counted twice.
void count_walk(const std::string& dir, std::uint64_t& files, std::uint64_t& dirs, std::set<DirId>& inside) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    const DirId id = dir_walk::dir_id(st);
    if (!inside.insert(id).second) return;  // a link back to a directory we are inside
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Stops early once both totals exceed 1; totals above 1 are then only lower bounds.
        if (files > 1 && dirs > 1) break;
        std::error_code e2;
        auto status = it->status(e2);
        // Entries whose status cannot be read are skipped, and an iteration error ends the loop
        // quietly.
        if (e2) continue;
        if (fs::is_regular_file(status)) {
            ++files;
        } else if (fs::is_directory(status)) {
            ++dirs;
            count_walk(it->path().string(), files, dirs, inside);
        }
    }
    inside.erase(id);
}

}  // namespace

std::optional<std::string> parent_of(std::string_view p) {
    auto comps = components(p);
    // An empty path or one ending at the root has no parent: parent_of("/") is nullopt,
    // parent_of("/a") is "/", and parent_of("a") is "".
    if (comps.empty() || comps.back().kind == Kind::root) return std::nullopt;
    return prefix_through(p, comps, comps.size() - 1);
}

std::optional<std::string> file_name_of(std::string_view p) {
    auto comps = components(p);
    // Only an ordinary last component is a file name: "a/..", "." and "/" have none, while "a/b/"
    // gives "b".
    if (comps.empty() || comps.back().kind != Kind::normal) return std::nullopt;
    return std::string(p.substr(comps.back().begin, comps.back().end - comps.back().begin));
}

SplitPath split_file_path(std::string_view path) {
    // "/x/y/a.tar.gz" gives dir "/x/y", stem "a.tar" and ext "gz"; a part with no value keeps the
    // field's default.
    SplitPath out;
    if (auto parent = parent_of(path)) out.dir = *parent;
    if (auto name = file_name_of(path)) {
        auto [stem, ext] = split_name(*name);
        if (stem) out.stem = *stem;
        if (ext) out.ext = *ext;
    }
    return out;
}

std::string join(std::string_view dir, std::string_view name) {
    // An empty dir gives name alone; a separator is added only when dir does not already end with
    // one.
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

Result<std::string> get_unique_filepath(std::string_view path, std::optional<std::string> stem, std::optional<std::string> ext) {
    SplitPath sp = split_file_path(path);
    if (stem) sp.stem = *stem;
    if (ext) sp.ext = *ext;
    std::string candidate = join(sp.dir, sp.stem + "." + sp.ext);
    // Tries "stem.ext" in dir, then "stem-1.ext", "stem-2.ext" and so on until a name cannot be
    // stat'ed; the path is only returned, not created.
    for (std::uint64_t n = 1; metadata_readable(candidate); ++n)
        candidate = join(sp.dir, sp.stem + "-" + std::to_string(n) + "." + sp.ext);
    return candidate;
}

std::string new_uuid_v4() {
    // One generator per thread, seeded once from random_device, so threads share no generator
    // state.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t hi = rng(), lo = rng();
    // Sets the version nibble to 4 at the start of the third group and the top two bits of the
    // fourth group to binary 10, the RFC 4122 variant, so that group starts with 8, 9, a or b.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    char buf[37];
    // Prints 8-4-4-4-12 lowercase hex digits: 36 characters plus the terminator fill buf[37].
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return buf;
}

Result<std::string> new_temp_file_path(std::string_view dir, std::string_view ext) {
    std::string name = new_uuid_v4() + "." + std::string(ext);
    std::error_code ec;
    // The directory and its parents are created if needed, but the file itself is not.
    fs::create_directories(fs::path(std::string(dir)), ec);
    if (ec) return fail(os_error_text(ec));
    return join(dir, name);
}

Status make_parent_dirs(std::string_view path) {
    auto parent = parent_of(path);
    // An empty path or the root has no parent and is an error; a bare name has an empty parent and
    // needs nothing.
    if (!parent) return fail("Failed to get parent dir");
    if (parent->empty()) return {};
    std::error_code ec;
    fs::create_directories(fs::path(*parent), ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

namespace {
std::string home_text() {
    auto home = platform::home_dir();
    return home ? *home : std::string();
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    while (true) {
        auto j = s.find(from, i);
        if (j == std::string_view::npos) break;
        out.append(s.substr(i, j - i));
        out.append(to);
        i = j + from.size();
    }
    out.append(s.substr(i));
    return out;
}
}  // namespace

std::string get_relative_path_with_home_dir(std::string_view path) {
    const std::string home = home_text();
    // Nothing is replaced when no home directory is known.
    if (!home.empty() && path.starts_with(home)) return replace_all(path, home, "~");
    return std::string(path);
}

std::string get_absolute_path_with_home_dir(std::string_view path) {
    // Only text starting with '~' is expanded, and only when a home directory is known.
    if (path.empty() || path[0] != '~') return std::string(path);
    const std::string home = home_text();
    if (home.empty()) return std::string(path);
    return replace_all(path, "~/", home + "/");
}

std::vector<std::string> get_sub_dirnames(std::string_view dir) {
    std::vector<std::string> out;
    const fs::path d{std::string(dir)};
    std::error_code ec;
    if (!fs::is_directory(d, ec)) return out;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // status follows links, so a link to a directory is listed; names that are not valid UTF-8
        // are left out.
        if (!fs::is_directory(it->status(e2)) || e2) continue;
        std::string name = it->path().filename().string();
        if (!utf8::is_valid(name)) continue;
        out.push_back(std::move(name));
    }
    return out;
}

// Adds to the caller's counters rather than resetting them; each top-level directory gets its own
// inside set.
void count_files_and_dirs(const std::vector<std::string>& paths, std::uint64_t& files, std::uint64_t& dirs) {
    for (const auto& p : paths) {
        // Same early stop as count_walk, checked before each top-level path.
        if (files > 1 && dirs > 1) return;
        std::error_code ec;
        auto status = fs::status(p, ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            ++dirs;
            std::set<DirId> inside;
            count_walk(p, files, dirs, inside);
        } else if (fs::is_regular_file(status)) {
            ++files;
        }
    }
}

FileDirCount count_files_and_dirs_to_check_bulk(const std::vector<std::string>& paths) {
    FileDirCount c;
    count_files_and_dirs(paths, c.files, c.dirs);
    return c;
}

}  // namespace project::thelib::file_path
