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

}  // namespace

Status download_file(const std::string& url, const std::string& path, const http_client::Headers& headers, bool resume,
                     const http_client::Options& options) {
    log::info(kTarget, "Downloading file from {} to {}", url, json::quoted(path));
    // Refused before any file is touched.
    if (auto st = http_client::check_url(url); !st) return st;
    for (const auto& [name, value] : headers)
        if (auto st = http_client::check_header(name, value); !st) return st;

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
    auto response = http_client::get(
        request,
        [&](long code) -> Status {
            status = code;
            log::debug(kTarget, "url {} Response: {}", url, "Response { status: " + http_client::status_text(code) + " }");
            if (code < 200 || code > 299) return fail(std::string(kNoBody));
            // A server that ignored Range sends the whole body: start again.
            if (resume && offset > 0 && code != 206 && ::ftruncate(fd, 0) != 0) return fail(last_os_error());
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
        log::error(kTarget, "Error downloading file: {}. URL: {}", text, url);
        return fail(text + ". URL: " + url);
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
