/*
 * Shows a path in the file manager, and lists the entries of a folder whose names match a regular
 * expression, optionally leaving out files or directories. Entry kinds come from the listing's
 * type and are stat'd without following links only when the listing gives no type.
 */
#include "thelib/fs/file_find.h"

#include <sys/stat.h>

#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/platform/desktop.h"
#include "thelib/proc/shell.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"
#include "thelib/text/regex.h"
#include "thelib/text/utf8.h"

namespace project::thelib::file_find {

namespace {

constexpr std::string_view kTarget = "project::thelib::file_find";

enum class EntryKind { file, dir, other };

// A link is reported as other, never as what it points at.
Result<EntryKind> entry_kind(const dir_walk::Dir& d, const dir_walk::Entry& e) {
    switch (e.type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::dir;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
    }
    // A stat failure here fails the whole dir_list.
    const struct stat st = TRY(d.stat(e, false));
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::dir;
    return EntryKind::other;
}

}  // namespace

void reveal_path(const std::string& path) {
    // When the file manager fails, the failure is logged and the folder is opened with the system
    // opener instead.
    auto shown = platform::show_in_file_manager(path);
    if (shown) return;
    log::debug(kTarget, "file manager did not show {}: {}", json::quoted(path), shown.error());
    // A path with no parent opens the path itself, and an empty folder text means the current
    // folder.
    std::string folder = file_path::parent_of(path).value_or(path);
    if (folder.empty()) folder = ".";
    (void)shell::exec_opener(folder);
}

Result<std::vector<std::string>> dir_list(const std::string& dir, const std::string& pattern, bool is_full_path,
                                          bool ignore_file, bool ignore_dir) {
    std::vector<std::string> out;
    // A path that is not a directory gives an empty list before the pattern is compiled, so a bad
    // pattern goes unnoticed then.
    if (!file_stat::is_dir(dir)) return out;
    const regex::Regex re = TRY(regex::Regex::compile(pattern));

    auto d = dir_walk::Dir::open(dir);
    if (!d) return fail("Error reading directory:" + dir + ". " + d.error());
    const std::string dir_text = utf8::lossy(dir);
    for (;;) {
        auto e = d->next();
        // A read error in mid-listing is logged, and the entries matched so far are still
        // answered.
        if (!e) {
            log::error(kTarget, "Error reading path:{}. {}", json::quoted(dir_text), e.error());
            break;
        }
        if (!*e) break;
        // The lossy name is used both for matching and in the result.
        const std::string name = utf8::lossy((*e)->name);
        // Kinds are looked up only when one of the filters asks for them.
        if (ignore_file || ignore_dir) {
            const EntryKind kind = TRY(entry_kind(*d, **e));
            if (ignore_file && kind == EntryKind::file) continue;
            if (ignore_dir && kind == EntryKind::dir) continue;
        }
        // A failing match fails the whole listing.
        if (TRY(re.is_match(name))) out.push_back(is_full_path ? file_path::join(dir_text, name) : name);
    }
    return out;
}

}  // namespace project::thelib::file_find
