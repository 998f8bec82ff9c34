// Path component rules: components are separated by "/"; repeated
// separators, a trailing separator and "." components other than a leading
// one are ignored; a leading "/" is the root. The parent drops the last
// component; the file name is the last component when it is an ordinary
// name; stem and extension split the name at its last point, except that a
// name whose only point is its first character is all stem.
#include "thelib/fs/file_path.h"

#include <filesystem>
#include <random>
#include <sys/stat.h>

#include "thelib/base/os_error.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/os_path.h"
#include "thelib/platform/platform.h"
#include "thelib/text/utf8.h"

namespace project::thelib::file_path {

namespace fs = std::filesystem;

namespace {

// The kind of one path component: root is the leading "/", cur is a "." kept only when it is the
// first component, parent is "..", and every other name is normal.
enum class Kind { root, cur, parent, normal };

struct Component {
    Kind kind;
    std::size_t begin;  // byte offsets into the path
    std::size_t end;
};

// Splits a path into components with byte ranges into the original text, skipping empty runs
// between separators. Examples: "a//./b/" gives normal [0,1) and normal [5,6); "./a" gives cur
// then normal; "/." gives only root, because a root clears `first`.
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
    // With n == 0 the prefix is empty, so a path of one relative name has the parent "". The
    // prefix keeps the original separators up to the previous component's end: "a//b" has the
    // parent "a", and "/a" has the parent "/".
    if (n == 0) return "";
    return std::string(p.substr(0, comps[n - 1].end));
}

// Splits at the last point: "archive.tar.gz" gives "archive.tar" and "gz"; ".bashrc" and ".." are
// all stem; "name." gives "name" and an empty extension.
std::pair<std::optional<std::string>, std::optional<std::string>> split_name(const std::string& name) {
    if (name == "..") return {name, std::nullopt};
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return {name, std::nullopt};
    if (dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Any failure to stat the path, a denied permission included, counts as the path not being there.
bool metadata_readable(const std::string& p) { return dir_walk::stat_path(p).has_value(); }

using dir_walk::Dir;

// Entries that cannot be read are passed over.
void count_walk(Dir& dir, std::uint64_t& files, std::uint64_t& dirs, dir_walk::Inside& inside) {
    for (;;) {
        // The walk stops as soon as both counts pass one, so the counts are exact only below that.
        if (files > 1 && dirs > 1) return;
        auto entry = dir.next();
        // A failed read and the end of the listing both end this directory's walk.
        if (!entry || !*entry) return;
        struct stat st {};
        auto kind = dir.kind(**entry, st);
        if (!kind) continue;
        if (*kind == dir_walk::Kind::file) {
            ++files;
        } else if (*kind == dir_walk::Kind::dir) {
            ++dirs;
            // The scope is held through the recursion, so this directory counts as entered until
            // its subtree has been walked.
            const auto scope = inside.enter(st);
            if (!scope) continue;  // a link back to a directory the walk is inside
            if (auto sub = Dir::open_at(dir, **entry)) count_walk(*sub, files, dirs, inside);
        }
    }
}

}  // namespace

std::optional<std::string> parent_of(std::string_view p) {
    auto comps = components(p);
    // An empty path or a lone "/" has no parent; a single relative name yields an empty string
    // instead.
    if (comps.empty() || comps.back().kind == Kind::root) return std::nullopt;
    return prefix_through(p, comps, comps.size() - 1);
}

std::optional<std::string> file_name_of(std::string_view p) {
    auto comps = components(p);
    // There is no file name when the last component is "..", a leading ".", or the root.
    if (comps.empty() || comps.back().kind != Kind::normal) return std::nullopt;
    return std::string(p.substr(comps.back().begin, comps.back().end - comps.back().begin));
}

SplitPath split_file_path(std::string_view path) {
    SplitPath out;
    // A part that cannot be found leaves that field of SplitPath at its default.
    if (auto parent = parent_of(path)) out.dir = *parent;
    if (auto name = file_name_of(path)) {
        auto [stem, ext] = split_name(*name);
        if (stem) out.stem = *stem;
        if (ext) out.ext = *ext;
    }
    return out;
}

std::string join(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    // A separator is added only when `dir` lacks a trailing one.
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

Result<std::string> get_unique_filepath(std::string_view path, std::optional<std::string> stem, std::optional<std::string> ext) {
    TRY(os_path::check(path));
    SplitPath sp = split_file_path(path);
    if (stem) sp.stem = *stem;
    if (ext) sp.ext = *ext;
    // Tries "stem.ext", then "stem-1.ext", "stem-2.ext" and so on until stat fails. For example,
    // if "out/report.txt" and "out/report-1.txt" both exist, the result is "out/report-2.txt".
    std::string candidate = join(sp.dir, sp.stem + "." + sp.ext);
    for (std::uint64_t n = 1; metadata_readable(candidate); ++n)
        candidate = join(sp.dir, sp.stem + "-" + std::to_string(n) + "." + sp.ext);
    return candidate;
}

std::string new_uuid_v4() {
    // Each thread's generator is seeded once, on its first call in that thread.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t hi = rng(), lo = rng();
    // Sets the version nibble to 4; the next line sets the top two bits of `lo` to 10, the
    // variant.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    char buf[37];
    // The buffer holds the 36 characters of the 8-4-4-4-12 form and its terminating NUL.
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
    return buf;
}

Result<std::string> new_temp_file_path(std::string_view dir, std::string_view ext) {
    std::string name = new_uuid_v4() + "." + std::string(ext);
    std::error_code ec;
    // The folder is made first, and a folder that already exists is not an error; the file itself
    // is never created.
    fs::create_directories(fs::path(std::string(dir)), ec);
    if (ec) return fail(os_error_text(ec));
    return join(dir, name);
}

Status make_parent_dirs(std::string_view path) {
    auto parent = parent_of(path);
    // parent_of fails only for an empty path or a lone "/".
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
    // replace_all swaps every occurrence of the home text, not only the leading one: with home
    // "/home/u", the path "/home/u/x" becomes "~/x".
    if (!home.empty() && path.starts_with(home)) return replace_all(path, home, "~");
    return std::string(path);
}

std::string get_absolute_path_with_home_dir(std::string_view path) {
    // Only a path starting with '~' is expanded, and only where "~/" occurs, so a bare "~" stays
    // as it is.
    if (path.empty() || path[0] != '~') return std::string(path);
    const std::string home = home_text();
    if (home.empty()) return std::string(path);
    return replace_all(path, "~/", home + "/");
}

std::vector<std::string> get_sub_dirnames(std::string_view dir) {
    std::vector<std::string> out;
    auto listing = Dir::open(std::string(dir));
    // A folder that cannot be opened gives an empty list.
    if (!listing) return out;
    for (;;) {
        auto entry = listing->next();
        if (!entry || !*entry) return out;
        struct stat st {};
        auto kind = listing->kind(**entry, st);
        // Entries whose kind cannot be read, entries that are not directories, and names that are
        // not valid UTF-8 are skipped.
        if (!kind || *kind != dir_walk::Kind::dir || !utf8::is_valid((*entry)->name)) continue;
        out.emplace_back((*entry)->name);
    }
}

void count_files_and_dirs(const std::vector<std::string>& paths, std::uint64_t& files, std::uint64_t& dirs) {
    for (const auto& p : paths) {
        // This uses the same early stop as count_walk, once both counts are above one.
        if (files > 1 && dirs > 1) return;
        auto st = dir_walk::stat_path(p);
        if (!st) continue;
        if (S_ISDIR(st->st_mode)) {
            ++dirs;
            dir_walk::Inside inside;
            // The starting directory is entered first, so a link inside it that points back to it
            // is not walked again.
            const auto scope = inside.enter(*st);
            if (auto dir = Dir::open(p)) count_walk(*dir, files, dirs, inside);
        } else if (S_ISREG(st->st_mode)) {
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
