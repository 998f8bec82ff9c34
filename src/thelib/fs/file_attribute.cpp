/*
 * Builds the JSON views of a path. get_basic gives its name, its kind (link, file or directory),
 * its link target, and its size and times from statx. get_metadata gives its extended attributes
 * and merges the exiftool report into them. Timestamps are turned into local-time text with a
 * numeric UTC offset.
 */
#include "thelib/fs/file_attribute.h"

#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/platform/xattr.h"
#include "thelib/proc/exiftool.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::thelib::file_attribute {

namespace {

constexpr std::string_view kTarget = "project::thelib::file_attribute";

// statx following links; birth time is asked for but file systems may not keep it.
bool stat_following(const std::string& path, struct statx& out) {
    // A path that file_stat::usable rejects counts as one that cannot be stat'd.
    if (!file_stat::usable(path)) return false;
    // Flags 0 follow links. stx_mask then tells which of the requested fields the file system
    // filled.
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &out) == 0;
}

bool is_link(const std::string& path) {
    struct stat st {};
    return file_stat::usable(path) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string path_type(const std::string& path) {
    // The link test comes first, so a link is reported as SYMLINK whatever the file and directory
    // checks say of its target.
    if (is_link(path)) return "SYMLINK";
    if (file_stat::is_file(path)) return "FILE";
    if (file_stat::is_dir(path)) return "DIR";
    return "UNKNOWN";
}

std::optional<std::string> link_target(const std::string& path) {
    // readlink adds no NUL and cuts the target off silently. A result that fills the whole buffer
    // may be cut, so the buffer is doubled and the target read again, for example from PATH_MAX to
    // twice that.
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        // Any failure, including a path that is not a link, means no target.
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string format_local_time(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local {};
    // A time that cannot be converted or formatted gives an empty text.
    if (!::localtime_r(&t, &local)) return "";
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local) == 0) return "";
    // tm_gmtoff is in seconds east of UTC. Example: -19800 gives magnitude 19800, so 19800/3600 =
    // 5 and 1800/60 = 30, giving "-05:30".
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    return std::string(text) + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

Result<Json> get_basic(const std::string& path) {
    struct statx st {};
    // This first statx only decides whether the path exists at all.
    if (!stat_following(path, st)) return fail("File not exist");

    Json info = Json::object();
    info["PathName"] = utf8::lossy(file_path::file_name_of(path).value_or(""));
    info["PathType"] = path_type(path);
    // A target that is not valid UTF-8 is shown as an empty text rather than a lossy one.
    if (auto target = link_target(path)) info["LinkTarget"] = utf8::is_valid(*target) ? *target : "";

    // The path is stat'd again. If that fails, the name, type and link target are still answered,
    // without size or times.
    if (!stat_following(path, st)) return info;
    info["FileSize"] = std::to_string(st.stx_size);
    const struct {
        unsigned mask;
        const struct statx_timestamp& time;
        const char* key;
    } times[] = {
        {STATX_MTIME, st.stx_mtime, "FileModifyDate"},
        {STATX_BTIME, st.stx_btime, "FileCreateDate"},
        {STATX_ATIME, st.stx_atime, "FileAccessDate"},
    };
    // Each time is added only when its bit is set in stx_mask, so a file system that keeps no
    // birth time leaves FileCreateDate out.
    for (const auto& t : times)
        if (st.stx_mask & t.mask) info[t.key] = format_local_time(t.time.tv_sec);
    return info;
}

Result<Json> get_metadata(const std::string& path) {
    struct statx st {};
    if (!stat_following(path, st)) return fail("Path not exist");

    Json attributes = Json::object();
    // A listing that fails is skipped silently, and so is a value that cannot be read; both leave
    // the other attributes in place.
    if (auto names = platform::list_xattrs(path)) {
        for (const auto& name : *names)
            if (auto value = platform::read_xattr(path, name)) attributes[utf8::lossy(name)] = utf8::lossy(*value);
    }
    Json metadata = Json::object();
    if (!attributes.empty()) metadata["Extended file attributes"] = std::move(attributes);

    auto report = exiftool::get_file_metadata(path);
    // When exiftool fails, the failure is only logged and the attributes are still answered.
    if (!report) {
        log::error(kTarget, "Failed to get metadata by exiftool: {}", json::quoted(report.error()));
        return metadata;
    }
    // Only a report of groups is merged: an empty or odd report must not
    // replace the attributes the path does have.
    if (report->is_object()) json::merge_json_value(metadata, *report);
    return metadata;
}

}  // namespace project::thelib::file_attribute
