/*
 * Lists the font files of the user's font directory and reports that directory, making it on
 * request. list_system_fonts collects the directory's entry names and keeps the regular files
 * whose extension passes an optional filter. It parses each kept file's name table with read_font
 * and sorts the fonts by full name. A file that cannot be opened, read or parsed is logged and
 * skipped without failing the command. Each font's record holds its path, extension, chosen names
 * and every name record, and the reply adds the home directory; text that is not valid UTF-8 is
 * reported as empty.
 */
#include "commands/font_cmd.h"

#include <algorithm>
#include <filesystem>

#include "commands/registry.h"
#include "commands/utils.h"
#include "thelib/base/os_error.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/image/font_names.h"
#include "thelib/platform/fonts.h"
#include "thelib/platform/platform.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::commands::font_cmd {

namespace {

constexpr std::string_view kTarget = "project::commands::font_cmd";

// full_name is held apart from the record only to sort by; the record is what the reply carries.
struct Font {
    std::string full_name;
    Json record;
};

// Text that is not valid UTF-8 becomes "", so only valid UTF-8 goes into the reply.
std::string valid_or_empty(const std::string& text) { return thelib::utf8::is_valid(text) ? text : ""; }

std::optional<Font> read_font(const std::string& path, const std::string& ext) {
    auto fd = thelib::file_io::open_regular_read(path);
    if (!fd) {
        log::error(kTarget, "Unable to open font file: {}", fd.error());
        return std::nullopt;
    }
    auto bytes = thelib::file_io::read_all(fd->get());
    if (!bytes) {
        log::error(kTarget, "Unable to read font file: {}", bytes.error());
        return std::nullopt;
    }
    auto names = thelib::font_names::read_names(*bytes);
    if (!names) {
        log::error(kTarget, "Unable to parse font file: {}", names.error());
        return std::nullopt;
    }

    Font font;
    std::string family, local;
    Json records = Json::array();
    for (const auto& n : *names) {
        // When several records match one of these tests, the last one wins, since each match
        // overwrites; a test that no record matches leaves its name empty.
        if (n.language_id == 1033 && n.name_id == 4) font.full_name = n.name;
        if (n.language_id == 1033 && n.name_id == 1) family = n.name;
        if (n.language_id == 2052 && n.name_id == 1) local = n.name;
        // Every record is kept, matching or not, with its numeric ids written as decimal strings.
        records.push_back(Json{{"name", n.name},
                               {"name_id", std::to_string(n.name_id)},
                               {"language_id", std::to_string(n.language_id)},
                               {"encoding_id", std::to_string(n.encoding_id)}});
    }
    font.record = Json{{"path", valid_or_empty(path)},
                       {"ext", valid_or_empty(ext)},
                       {"full_name", font.full_name},
                       {"family_name", family},
                       {"local_name", local},
                       {"names", std::move(records)}};
    // A file with no matching record still yields a Font, with an empty full_name that sorts
    // before the others.
    return font;
}

}  // namespace

Result<CommandResult> list_system_fonts(const Json& params) {
    auto dir = thelib::platform::user_font_dir();
    if (!dir) return fail("Cannot get user's font directory");

    std::optional<std::vector<std::string>> filter;
    if (const Json* exts = utils::find_param(params, "exts")) {
        if (!exts->is_array()) return fail("exts must be an array");
        // An empty array leaves the filter unset, so every file passes; a non-string element
        // becomes "", which matches only files whose extension is empty.
        if (!exts->empty()) {
            filter.emplace();
            for (const auto& e : *exts) filter->push_back(e.is_string() ? e.get<std::string>() : "");
        }
    }

    std::vector<std::string> names;
    {
        // The entry names are gathered and the listing closed before any font is opened; an error
        // here fails the whole command, unlike a font that fails to read.
        auto listing = TRY(thelib::dir_walk::Dir::open(*dir));
        while (auto entry = TRY(listing.next())) names.emplace_back(entry->name);
    }

    std::vector<Font> fonts;
    for (const auto& name : names) {
        const std::string path = thelib::file_path::join(*dir, name);
        // Entries that are not regular files, such as subdirectories, are skipped.
        if (!thelib::file_stat::is_file(path)) continue;
        const std::string ext = thelib::file_path::split_file_path(path).ext;
        // The extension is compared as an exact string with the ext that split_file_path gives.
        if (filter && std::find(filter->begin(), filter->end(), ext) == filter->end()) continue;
        if (auto font = read_font(path, ext)) fonts.push_back(std::move(*font));
    }
    // A stable sort keeps directory order among equal names, so fonts with an empty full name stay
    // in the order they were listed.
    std::stable_sort(fonts.begin(), fonts.end(), [](const Font& a, const Font& b) { return a.full_name < b.full_name; });

    Json records = Json::array();
    for (auto& f : fonts) records.push_back(std::move(f.record));
    const auto home = thelib::platform::home_dir();
    CommandResult result;
    // A home directory that cannot be found, or that is not valid UTF-8, is reported as "".
    result.content = Json{{"fonts", std::move(records)}, {"home_dir", home ? valid_or_empty(*home) : ""}};
    return result;
}

// The folder the creator takes fonts from, made first when "create" is true,
// so that a new account can be shown where to put them.
Result<CommandResult> user_font_dir(const Json& params) {
    auto dir = thelib::platform::user_font_dir();
    if (!dir) return fail("Cannot get user's font directory");
    const Json* create = utils::find_param(params, "create");
    // Only a JSON true creates the directory; "true" or 1 does not.
    if (create && create->is_boolean() && create->get<bool>()) {
        std::error_code ec;
        // create_directories gives no error when the directory already exists, so repeating the
        // call is harmless.
        std::filesystem::create_directories(*dir, ec);
        if (ec) return fail(thelib::os_error_text(ec));
    }
    CommandResult result;
    result.content = valid_or_empty(*dir);
    return result;
}

namespace {

const registry::Group kActions("font_cmd", {
    {"font.list_system_fonts", list_system_fonts},
    {"font.user_font_dir", user_font_dir},
});

}  // namespace

}  // namespace project::commands::font_cmd
