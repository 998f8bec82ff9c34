#include "thelib/net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::thelib::download {

namespace {

constexpr std::string_view kTarget = "project::thelib::download";
// Stops the transfer on a status that carries no body for the file.
constexpr std::string_view kNoBody = "\x01no body";

Status make_parent(const std::string& path) {
    if (auto st = file_path::make_parent_dirs(path); !st) {
        const std::string text = "Failed to create parent directory: " + json::quoted(st.error());
        log::error(kTarget, "{}", text);
        return fail(text);
    }
    return {};
}

bool is_range(std::string_view name) {
    constexpr std::string_view range = "range";
    if (name.size() != range.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((name[i] | 0x20) != range[i]) return false;
    return true;
}

// The first byte of a "bytes <first>-<last>/<length>" value.
std::optional<std::uint64_t> range_start(const std::optional<std::string>& value) {
    if (!value || !value->starts_with("bytes ")) return std::nullopt;
    std::uint64_t first = 0;
    std::size_t i = 6, digits = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9' && digits < 19; ++i, ++digits)
        first = first * 10 + static_cast<std::uint64_t>((*value)[i] - '0');
    if (digits == 0 || i >= value->size() || (*value)[i] != '-') return std::nullopt;
    return first;
}

}  // namespace

Status download_file(const std::string& url, const std::string& path, const http_client::Headers& headers, bool resume,
                     const http_client::Options& options) {
    const std::string shown = log_text::url(url);
    log::info(kTarget, "Downloading file from {} to {}", shown, json::quoted(path));
    // Refused before any file is touched.
    if (auto st = http_client::check_url(url); !st) return st;
    for (const auto& [name, value] : headers) {
        if (auto st = http_client::check_header(name, value); !st) return st;
        if (resume && is_range(name)) return fail("A Range header cannot be combined with resume");
    }

    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    std::uint64_t offset = 0;
    if (present && resume) offset = static_cast<std::uint64_t>(st.st_size);
    if (!present)
        if (auto made = make_parent(path); !made) return made;

    // With resume the file itself is written; otherwise a temporary file beside it.
    log::debug(kTarget, "file open");
    UniqueFd appended;
    std::optional<file_io::AtomicFile> temp;
    if (resume) {
        appended = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (!appended) return fail(last_os_error());
    } else {
        temp.emplace(TRY(file_io::AtomicFile::create(path)));
    }
    const int fd = resume ? appended.get() : temp->fd();
    log::debug(kTarget, "file seek to start: {}", offset);

    http_client::Request request{url, headers, std::nullopt, options};
    if (resume) request.range_from = offset;
    long status = 0;
    log::debug(kTarget, "request send");
    auto response = http_client::get_with_head(
        request,
        [&](const http_client::Head& head) -> Status {
            const long code = head.status;
            status = code;
            log::debug(kTarget, "url {} Response: {}", shown, "Response { status: " + http_client::status_text(code) + " }");
            if (code < 200 || code > 299) return fail(std::string(kNoBody));
            if (!resume || offset == 0) return {};
            // A part is appended only where the file ends; a server that ignored
            // Range, or sent the file from its start, has it written again.
            std::uint64_t from = 0;
            if (code == 206) {
                auto start = range_start(head.content_range);
                if (!start || (*start != offset && *start != 0))
                    return fail("Cannot resume the download: the server sent the range " +
                                json::quoted(head.content_range.value_or("")) + " for a request from byte " +
                                std::to_string(offset));
                from = *start;
            }
            if (from == 0 && ::ftruncate(fd, 0) != 0) return fail(last_os_error());
            return {};
        },
        [&](std::string_view chunk) { return file_io::write_all(fd, chunk); });
    if (!response && response.error() != kNoBody) return fail(response.error());
    if (status == 416) {
        log::info(kTarget, "File already downloaded");
        return {};
    }
    if (status < 200 || status > 299) {
        const std::string text = http_client::status_text(status);
        log::error(kTarget, "Error downloading file: {}. URL: {}", text, shown);
        return fail(text + ". URL: " + shown);
    }
    if (temp) {
        if (auto done = temp->commit(); !done) return done;
    } else if (auto closed = appended.close(); !closed) {
        return closed;
    }
    log::debug(kTarget, "Downloaded file: {}", json::quoted(path));
    return {};
}

}  // namespace project::thelib::download
