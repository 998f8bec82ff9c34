#include "commands/template_cmd.h"
#include "commands/registry.h"
#include "commands/utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>

#include "app/resource.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_stat.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::commands::template_cmd {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "project::commands::template_cmd";

using structures::with_content;

// The text parameter `key`, or the failure for an absent or mistyped one.
Result<std::string> text_param(const Json& params, const char* fn, const std::string& key) {
    if (!utils::find_param(params, key)) log::error(kTarget, "fn {}: `{}` is required", fn, key);
    return *TRY(utils::required_text(params, key));
}

// A part that is absolute, holds "..", or a NUL byte could name something
// outside the templates directory; such a part names nothing.
bool stays_inside(const std::string& part) {
    if (part.find('\0') != std::string::npos) return false;
    const fs::path p(part);
    if (p.is_absolute() || p.has_root_path()) return false;
    return std::none_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

// The path of the parts below the templates directory, or nothing when one could lead out of it.
std::optional<fs::path> join_inside(const fs::path& base, std::initializer_list<const std::string*> parts) {
    fs::path out = base;
    for (const std::string* part : parts) {
        if (!stays_inside(*part)) return std::nullopt;
        out /= *part;
    }
    return out;
}

bool has_metadata(const fs::path& p) { return thelib::file_stat::exists(p.string()); }

std::string_view error_kind(int code) {
    switch (code) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EISDIR: return "IsADirectory";
        case ENOTDIR: return "NotADirectory";
        default: return "Uncategorized";
    }
}

// A system error as log lines show it: Os { code: 2, kind: NotFound, message: "No such file or directory" }.
std::string os_debug(int code) {
    return "Os { code: " + std::to_string(code) + ", kind: " + std::string(error_kind(code)) +
           ", message: " + thelib::json::quoted(std::generic_category().message(code)) + " }";
}

// No template's markup comes near this; a larger file would become a reply
// many times its size.
constexpr std::size_t kMaxContentFile = 16u << 20;
// Nor does a description or a preview come near these (a preview is a few
// KiB, and its reply about four times its size).
constexpr std::size_t kMaxMetaFile = 1u << 20;
constexpr std::size_t kMaxPreviewFile = 2u << 20;

// The file's bytes; the error is the system error as log lines show it.
// Past `limit` bytes (a file that grows while it is read) the read fails.
Result<std::string> read_whole(const fs::path& file, std::size_t limit) {
    auto fail_errno = [](int code) { return fail(os_debug(code)); };
    // Opened through the toolkit, so a FIFO or a device is refused instead of blocking.
    // The toolkit's calls leave errno as the system set it.
    auto st = thelib::dir_walk::stat_path(file.string());
    if (!st) return fail_errno(errno);
    if (S_ISDIR(st->st_mode)) return fail_errno(EISDIR);
    auto opened = thelib::file_io::open_regular_read(file.string());
    if (!opened) {
        if (const int code = errno; S_ISREG(st->st_mode) && code != 0) return fail_errno(code);
        return fail("Custom { kind: InvalidInput, error: " + thelib::json::quoted(opened.error()) + " }");
    }
    auto out = thelib::file_io::read_all(opened->get(), limit);
    if (!out) return fail_errno(errno);
    if (out->size() > limit)
        return fail("Custom { kind: FileTooLarge, error: \"larger than " + thelib::file_io::size_text(limit) + "\" }");
    return out;
}

}  // namespace

Result<CommandResult> list_templates(const Json& params) {
    auto dir = app::resource::get_template_dir_using();
    if (!dir) return fail(dir.error());
    auto scope = text_param(params, "list_templates", "scope");
    if (!scope) return fail(scope.error());
    auto category = text_param(params, "list_templates", "category");
    if (!category) return fail(category.error());

    auto category_dir = join_inside(*dir, {&*scope, &*category});
    if (!category_dir || !has_metadata(*category_dir)) {
        const fs::path shown = category_dir.value_or(*dir / *scope / *category);
        log::error(kTarget, "Template category not found: {}", thelib::json::quoted(thelib::utf8::lossy(shown.string())));
        return fail("Template category not found");
    }

    auto listing = TRY(thelib::dir_walk::Dir::open(category_dir->string()));
    std::vector<Json> items;
    while (auto next = TRY(listing.next())) {
        struct stat st {};
        if (auto kind = listing.kind(*next, st); !kind || *kind != thelib::dir_walk::Kind::dir) continue;
        const std::string name(next->name);
        const fs::path entry = *category_dir / name;
        auto meta = thelib::file_io::load_json_file(entry / "meta.json", kMaxMetaFile);
        if (!meta) {
            log::error(kTarget, "load_json_file error: {}", thelib::json::quoted(meta.error()));
            continue;
        }
        const fs::path preview_file = entry / "preview.webp";
        Json preview = Json::array();
        auto bytes = read_whole(preview_file, kMaxPreviewFile);
        if (bytes) {
            for (unsigned char c : *bytes) preview.push_back(static_cast<int>(c));
        } else {
            log::warn(kTarget, "failed to read preview file: {}, error: {}",
                      thelib::json::quoted(thelib::utf8::lossy(preview_file.string())), bytes.error());
        }
        items.push_back(Json{{"meta", std::move(*meta)}, {"name", thelib::utf8::lossy(name)}, {"preview", std::move(preview)}});
    }
    std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
    });
    return with_content(Json(std::move(items)));
}

Result<CommandResult> get_template_content(const Json& params) {
    auto dir = app::resource::get_template_dir_using();
    if (!dir) return fail(dir.error());
    std::string values[4];
    const char* keys[4] = {"scope", "category", "template", "content_file"};
    for (int i = 0; i < 4; ++i) {
        auto v = text_param(params, "load_template", keys[i]);
        if (!v) return fail(v.error());
        values[i] = std::move(*v);
    }
    auto file = join_inside(*dir, {&values[0], &values[1], &values[2], &values[3]});
    if (!file || !has_metadata(*file)) {
        const fs::path shown = file.value_or(*dir / values[0] / values[1] / values[2] / values[3]);
        log::error(kTarget, "Template content file not found: {}", thelib::json::quoted(thelib::utf8::lossy(shown.string())));
        return fail("Template content file not found");
    }
    if (auto st = thelib::dir_walk::stat_path(file->string());
        st && S_ISREG(st->st_mode) && static_cast<std::uintmax_t>(st->st_size) > kMaxContentFile) {
        log::error(kTarget, "Template content file too large: {} bytes", st->st_size);
        return fail("Template content file is larger than 16 MiB");
    }
    auto text = read_whole(*file, kMaxContentFile);
    if (text && !thelib::utf8::is_valid(*text))
        text = fail("Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");
    if (!text) {
        log::error(kTarget, "read content file error: {}", text.error());
        return fail("read content file error");
    }
    return with_content(Json(std::move(*text)));
}

namespace {

const registry::Group kActions("template_cmd", {
    {"template.list_templates", list_templates},
    {"template.get_template_content", get_template_content},
});

}  // namespace

}  // namespace project::commands::template_cmd
