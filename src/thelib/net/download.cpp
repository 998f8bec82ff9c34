/*
 * Streams one URL into one file through http_client::get_with_head, optionally resuming from the
 * local file's size. URL and headers are checked before the file system is touched; then a
 * file_io::Replacement is opened, in place when resuming. The head handler judges the status and
 * Content-Range and decides what the body means, and the chunk handler writes it, cutting a 206
 * part down to the bytes not yet on disk. After the transfer, a 416 whose length equals the local
 * size counts as done, other non-2xx statuses and incomplete parts fail, and the file is committed
 * only when complete.
 */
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

// The error text is quoted into the message, logged, and returned.
Status make_parent(const std::string& path) {
    if (auto st = file_path::make_parent_dirs(path); !st) {
        const std::string text = "Failed to create parent directory: " + json::quoted(st.error());
        log::error(kTarget, "{}", text);
        return fail(text);
    }
    return {};
}

// Compares ASCII without case: OR with 0x20 folds an upper-case letter onto its lower-case form,
// so "Range", "RANGE" and "range" all match, while no byte other than 'R' or 'r' becomes 'r', and
// likewise for the other letters.
bool is_range(std::string_view name) {
    constexpr std::string_view range = "range";
    if (name.size() != range.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((name[i] | 0x20) != range[i]) return false;
    return true;
}

// A "bytes <first>-<last>/<length>" value; the length may be "*".
struct Part {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> length;
};

// Reads digits from i, advancing i past them; at most 19 are read, which always fit a uint64_t. A
// 20th digit stops the loop with i on it, so the caller's next check fails. No digit at i answers
// false.
bool number_at(std::string_view v, std::size_t& i, std::uint64_t& n) {
    const std::size_t from = i;
    n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && i - from < 19; ++i) n = n * 10 + static_cast<std::uint64_t>(v[i] - '0');
    return i > from;
}

std::optional<Part> content_range(const std::optional<std::string>& value) {
    if (!value || !value->starts_with("bytes ")) return std::nullopt;
    const std::string_view v = *value;
    Part part;
    std::size_t i = 6;
    if (!number_at(v, i, part.first) || i >= v.size() || v[i++] != '-' || !number_at(v, i, part.last) ||
        part.last < part.first || i >= v.size() || v[i++] != '/')
        return std::nullopt;
    if (v.substr(i) == "*") return part;
    std::uint64_t length = 0;
    if (!number_at(v, i, length) || i != v.size() || length <= part.last) return std::nullopt;
    part.length = length;
    return part;
}

// The length in "bytes */<length>", the form of a 416 answer.
std::optional<std::uint64_t> unsatisfied_length(const std::optional<std::string>& value) {
    if (!value || !value->starts_with("bytes */")) return std::nullopt;
    std::uint64_t length = 0;
    std::size_t i = 8;
    if (!number_at(*value, i, length) || i != value->size()) return std::nullopt;
    return length;
}

std::string longer_text(std::uint64_t length, std::uint64_t local) {
    return "The server's file has " + std::to_string(length) + " bytes, the local file " + std::to_string(local);
}

std::string part_text(std::uint64_t first, std::uint64_t last, std::optional<std::uint64_t> length) {
    return "The server sent bytes " + std::to_string(first) + "\u2013" + std::to_string(last) + " of " +
           (length ? std::to_string(*length) : std::string("an unknown length"));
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
    // Any stat failure counts as no file.
    const bool present = ::stat(path.c_str(), &st) == 0;
    std::uint64_t offset = 0;
    // Without resume the offset stays 0 even when a file exists.
    if (present && resume) offset = static_cast<std::uint64_t>(st.st_size);
    if (!present)
        if (auto made = make_parent(path); !made) return made;

    // With resume the file itself is written; otherwise a temporary file beside it.
    log::debug(kTarget, "file open");
    file_io::Replacement file = TRY(file_io::Replacement::begin(path, {.append = resume}));
    const int fd = file.fd();
    log::debug(kTarget, "file seek to start: {}", offset);

    http_client::Request request{url, headers, std::nullopt, options};
    if (resume) request.range_from = offset;
    long status = 0;
    // Why the head handler stopped the transfer, beside its error text: a
    // status that carries no body for the file is answered below, not as the
    // transfer's failure.
    enum class Stop { none, no_body } stop = Stop::none;
    std::optional<std::string> range_header;
    // Of a 206 part: its range, the bytes already on disk and the bytes seen.
    std::optional<Part> part;
    // skip is how many leading bytes of the part are already on disk; seen counts part bytes
    // received so far, trimmed ones excluded.
    std::uint64_t skip = 0, seen = 0;
    log::debug(kTarget, "request send");
    auto response = http_client::get_with_head(
        request,
        [&](const http_client::Head& head) -> Status {
            // Status and Content-Range are kept for the checks after the transfer, which run even
            // when this handler stops it.
            const long code = head.status;
            status = code;
            range_header = head.content_range;
            log::debug(kTarget, "url {} Response: {}", shown, "Response { status: " + http_client::status_text(code) + " }");
            // Marked no_body so the transfer's failure is not returned as such; the status is
            // judged after the transfer, where 416 can still mean done.
            if (code < 200 || code > 299) {
                stop = Stop::no_body;
                return fail(http_client::status_text(code));
            }
            if (code == 206) {
                // A part continues the file only from where it ends: bytes
                // before that are on disk already, a gap is refused.
                part = content_range(head.content_range);
                // Resuming from byte 500, "bytes 400-999/1000" is accepted with skip 100; "bytes
                // 600-999/1000" would leave bytes 500 to 599 missing and is refused.
                if (!part || part->first > offset)
                    return fail("Cannot resume the download: the server sent the range " +
                                json::quoted(head.content_range.value_or("")) + " for a request from byte " +
                                std::to_string(offset));
                // A server file shorter than the local one cannot be continued.
                if (part->length && *part->length < offset)
                    return fail(longer_text(*part->length, offset));
                skip = offset - part->first;
                return {};
            }
            // A whole body (a server that ignored Range) is written again from the start.
            if (resume && offset > 0 && ::ftruncate(fd, 0) != 0) return fail(last_os_error());
            return {};
        },
        [&](std::string_view chunk) -> Status {
            if (!part) return file_io::write_all(fd, chunk);
            // Only the bytes of the announced range are written.
            const std::uint64_t room = part->last - part->first + 1 - seen;
            const bool over = chunk.size() > room;
            if (over) chunk = chunk.substr(0, static_cast<std::size_t>(room));
            const std::uint64_t from = seen;
            seen += chunk.size();
            // With skip 100 and nothing seen, a 150-byte chunk writes its last 50 bytes; an
            // 80-byte chunk writes nothing, and the next chunk starts skipping at from = 80.
            if (seen > skip)
                TRY(file_io::write_all(fd, chunk.substr(from < skip ? static_cast<std::size_t>(skip - from) : 0)));
            if (over) return fail(part_text(part->first, part->last, part->length) + ", and more bytes after them");
            return {};
        });
    // A stop by the head handler falls through, so the status checks below give the answer rather
    // than the handler's text.
    if (!response && stop != Stop::no_body) return fail(response.error());
    if (status == 416) {
        // Done only when the server's length is the local file's.
        const auto length = unsatisfied_length(range_header);
        // Only with resume: a 416 without resume, or one with no parsable length, falls to the
        // status failure below.
        if (resume && length && *length == offset) {
            log::info(kTarget, "File already downloaded");
            return {};
        }
        if (resume && length) {
            const std::string text = longer_text(*length, offset);
            log::error(kTarget, "Error downloading file: {}. URL: {}", text, shown);
            return fail(text);
        }
    }
    // This also catches status 0, left when no head was ever announced.
    if (status < 200 || status > 299) {
        const std::string text = http_client::status_text(status);
        log::error(kTarget, "Error downloading file: {}. URL: {}", text, shown);
        return fail(text + ". URL: " + shown);
    }
    if (part && (seen != part->last - part->first + 1 || !part->length || part->last + 1 != *part->length)) {
        const std::string text = seen == 0 ? "The server sent none of bytes " + std::to_string(part->first) + "\u2013" +
                                                 std::to_string(part->last)
                                           : part_text(part->first, part->first + seen - 1, part->length);
        log::error(kTarget, "Error downloading file: {}. URL: {}", text, shown);
        // What a file written in place holds is kept (an appended one resumes from it); a temporary goes.
        if (file.in_place())
            if (auto closed = file.commit(); !closed) return closed;
        return fail(text);
    }
    // Reached only after a 2xx status with a complete body or part; commit replaces the target
    // with the temporary or finishes the in-place file.
    if (auto done = file.commit(); !done) return done;
    log::debug(kTarget, "Downloaded file: {}", json::quoted(path));
    return {};
}

}  // namespace project::thelib::download
