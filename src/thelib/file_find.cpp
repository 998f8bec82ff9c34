/*
 * Lists the entries of one directory whose names match a PCRE2 regular expression, optionally
 * leaving out files or directories, and opens a path's location in the desktop file manager.
 * dir_list compiles the pattern once into a NamePattern, reads the directory with readdir, asks
 * entry_kind only when a filter is set, and matches each name after lossy UTF-8 conversion.
 * reveal_path falls back to opening the containing folder with the platform's opener when the file
 * manager cannot show the path.
 */
#include "thelib/file_find.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

// Must precede the include; selects PCRE2's 8-bit code unit API, so patterns and names are handled
// as UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "thelib/file_path.h"
#include "thelib/file_stat.h"
#include "thelib/json.h"
#include "thelib/log.h"
#include "thelib/os_error.h"
#include "thelib/platform/desktop.h"
#include "thelib/shell.h"
#include "thelib/utf8.h"

namespace project::thelib::file_find {

namespace {

constexpr std::string_view kTarget = "project::thelib::file_find";

// Unicode classes, "$" at the end only, bounded backtracking.
class NamePattern {
public:
    // A compile error reports PCRE2's message together with the byte offset in the pattern where
    // compiling stopped.
    static Result<NamePattern> compile(const std::string& pattern) {
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr);
        if (!re) return fail(message(code) + " at offset " + std::to_string(offset));
        return NamePattern(re);
    }

    Result<bool> search(const std::string& text) const {
        // The search is unanchored and starts at offset 0; a result of 0 still means a match, and
        // errors such as hitting the match or depth limit come back as failures, not as no match.
        int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data_.get(),
                             context_.get());
        if (rc >= 0) return true;
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        return fail(message(rc));
    }

private:
    // Match data is sized from the pattern; the context caps matching at 1,000,000 match steps and
    // a depth of 10,000, so one name has bounded work.
    explicit NamePattern(pcre2_code* re)
        : code_(re, pcre2_code_free),
          data_(pcre2_match_data_create_from_pattern(re, nullptr), pcre2_match_data_free),
          context_(pcre2_match_context_create(nullptr), pcre2_match_context_free) {
        pcre2_set_match_limit(context_.get(), 1'000'000);
        pcre2_set_depth_limit(context_.get(), 10'000);
    }

    // PCRE2 returns a negative count when it cannot write the message, for an unknown code or a
    // buffer that is too small, and then the bare code is shown.
    static std::string message(int code) {
        PCRE2_UCHAR buf[256];
        int n = pcre2_get_error_message(code, buf, sizeof buf);
        return n < 0 ? "regex error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf), n);
    }

    // Shared pointers let a NamePattern be copied; copies share the compiled code, the match data
    // and the context.
    std::shared_ptr<pcre2_code> code_;
    std::shared_ptr<pcre2_match_data> data_;
    std::shared_ptr<pcre2_match_context> context_;
};

enum class EntryKind { file, dir, other };

// Uses the type that readdir already gives; only DT_UNKNOWN costs an fstatat, which does not
// follow links, so a symbolic link is "other" either way and is never filtered as a file or a
// directory.
Result<EntryKind> entry_kind(DIR* d, const dirent* e) {
    switch (e->d_type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::dir;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
    }
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::dir;
    return EntryKind::other;
}

}  // namespace

void reveal_path(const std::string& path) {
    auto shown = platform::show_in_file_manager(path);
    if (shown) return;
    log::debug(kTarget, "file manager did not show {}: {}", json::quoted(path), shown.error());
    // Falls back to the containing folder; a path with no parent such as "/" opens itself, and a
    // bare name like "a.txt" opens ".".
    std::string folder = file_path::parent_of(path).value_or(path);
    if (folder.empty()) folder = ".";
    (void)shell::exec_command(platform::opener_program(), {folder}, platform::opener_options());
}

Result<std::vector<std::string>> dir_list(const std::string& dir, const std::string& pattern, bool is_full_path,
                                          bool ignore_file, bool ignore_dir) {
    std::vector<std::string> out;
    // A path that is not a directory gives an empty list without an error, and the pattern is not
    // even compiled.
    if (!file_stat::is_dir(dir)) return out;
    auto re = NamePattern::compile(pattern);
    if (!re) return fail(re.error());

    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return fail("Error reading directory:" + dir + ". " + last_os_error());
    const std::string dir_text = utf8::lossy(dir);
    for (;;) {
        // errno is cleared so a null from readdir can be told apart: the end of the directory
        // leaves it zero, while a read error sets it and is logged, and the names found so far are
        // returned.
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) log::error(kTarget, "Error reading path:{}. {}", json::quoted(dir_text), last_os_error());
            break;
        }
        const std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        const std::string name = utf8::lossy(raw);
        // The entry type is looked up only when a filter needs it.
        if (ignore_file || ignore_dir) {
            auto kind = entry_kind(d.get(), e);
            if (!kind) return fail(kind.error());
            if (ignore_file && *kind == EntryKind::file) continue;
            if (ignore_dir && *kind == EntryKind::dir) continue;
        }
        // The pattern is matched against the bare name, never the directory part, even when full
        // paths are returned.
        auto matched = re->search(name);
        if (!matched) return fail(matched.error());
        if (*matched) out.push_back(is_full_path ? file_path::join(dir_text, name) : name);
    }
    return out;
}

}  // namespace project::thelib::file_find
