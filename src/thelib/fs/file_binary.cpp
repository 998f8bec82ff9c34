#include "thelib/fs/file_binary.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/os_path.h"
#include "thelib/platform/files.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"
#include "thelib/text/log_text.h"

namespace project::thelib::file_binary {

namespace {

constexpr std::string_view kTarget = "project::thelib::file_binary";
// The reader's own buffer, and the most that one read may return.
constexpr std::size_t kReaderBuffer = 8192;
constexpr std::uint64_t kMaxRead = 2'147'483'646;

using file_io::read_up_to;

// Serves requests the way a buffered reader with an 8192-byte buffer does:
// from its buffer when that holds data, straight from the file for a large
// request on an empty buffer. Each request makes one part.
class PartReader {
public:
    explicit PartReader(int fd) : fd_(fd), buffer_(kReaderBuffer) {}

    Result<std::size_t> read(char* out, std::uint64_t request, std::size_t capacity) {
        if (pos_ == len_ && request >= kReaderBuffer)
            return read_up_to(fd_, out, static_cast<std::size_t>(std::min<std::uint64_t>({request, kMaxRead, capacity})));
        if (pos_ == len_) {
            auto n = read_up_to(fd_, buffer_.data(), buffer_.size());
            if (!n) return n;
            pos_ = 0;
            len_ = *n;
        }
        std::size_t n = std::min<std::size_t>({len_ - pos_, static_cast<std::size_t>(request), capacity});
        std::copy_n(buffer_.data() + pos_, n, out);
        pos_ += n;
        return n;
    }

private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, len_ = 0;
};

// In the kernel where it can: the data need not pass through this process.
Status append_file(int out, const std::string& part) {
    UniqueFd in = TRY(file_io::open_regular_read(part));
    return platform::copy_content(in.get(), out);
}

// Parts of equal size cut straight from the file, each copied in the kernel.
Status split_evenly(int in, std::uint64_t file_size, std::uint64_t part_size, const std::string& output_dir,
                    const std::string& base, std::vector<std::string>& parts) {
    for (std::uint64_t n = 1, offset = 0; offset < file_size; ++n, offset += part_size) {
        std::string path = file_path::join(output_dir, part_name(base, n));
        UniqueFd out = TRY(file_io::open_regular_write(path));
        parts.push_back(std::move(path));
        const std::uint64_t copied = TRY(platform::copy_range(in, offset, part_size, out.get()));
        TRY(out.close());
        if (copied < part_size) break;  // the file ended early
    }
    return {};
}

// Parts of the sizes a buffered reader's requests return.
Status split_buffered(int in, std::uint64_t file_size, std::uint64_t chunk_size, const std::string& output_dir,
                      const std::string& base, std::vector<std::string>& parts) {
    // One buffer for every part, never larger than a read can fill or than the file.
    std::vector<char> buf(static_cast<std::size_t>(std::min({chunk_size, kMaxRead, std::max<std::uint64_t>(file_size, 1)})));
    PartReader reader(in);
    for (std::uint64_t n = 1;; ++n) {
        const std::size_t got = TRY(reader.read(buf.data(), chunk_size, buf.size()));
        if (got == 0) return {};
        std::string path = file_path::join(output_dir, part_name(base, n));
        UniqueFd out = TRY(file_io::open_regular_write(path));
        parts.push_back(std::move(path));
        TRY(file_io::write_all(out.get(), std::string_view(buf.data(), got)));
        TRY(out.close());
    }
}

}  // namespace

std::string part_name(std::string_view name, std::uint64_t n) { return fmt::format("{}.{:03}", name, n); }

bool same_file(const std::string& a, const std::string& b) {
    auto sa = dir_walk::stat_path(a), sb = dir_walk::stat_path(b);
    return sa && sb && dir_walk::dir_id(*sa) == dir_walk::dir_id(*sb);
}

Result<std::vector<std::string>> split_in_bytes(const std::string& input, std::uint64_t chunk_size,
                                                const std::string& output_dir) {
    TRY(os_path::check(input));
    TRY(os_path::check(output_dir));
    const auto st = dir_walk::stat_path(input);
    if (!st || !S_ISREG(st->st_mode)) return fail("Not a file");
    if (!dir_walk::stat_path(output_dir)) {
        std::error_code ec;
        std::filesystem::create_directories(output_dir, ec);
        if (ec) return fail(os_error_text(ec));
    }
    UniqueFd in = TRY(file_io::open_regular_read(input));

    std::vector<std::string> parts;
    if (chunk_size == 0) return parts;
    const auto split = file_path::split_file_path(input);
    const std::string base = split.stem + "." + split.ext;
    const auto file_size = static_cast<std::uint64_t>(st->st_size);
    // From an empty buffer a large request is read straight from the file, and
    // then every part but the last has the requested size. (A file that shows
    // no size, as in /proc, is read to its end instead.)
    const Status done = chunk_size >= kReaderBuffer && file_size > 0
                            ? split_evenly(in.get(), file_size, std::min(chunk_size, kMaxRead), output_dir, base, parts)
                            : split_buffered(in.get(), file_size, chunk_size, output_dir, base, parts);
    if (!done) {
        // A failed split takes back the parts it wrote: they would join into a wrong file.
        for (const auto& part : parts) (void)file_io::remove_file(part);
        return fail(done.error());
    }
    return parts;
}

Result<std::string> join_in_bytes(const std::vector<std::string>& parts, const std::string& output) {
    log::info(kTarget, "join_in_bytes - input_files: {}, output_file: {}", log_text::cut(json::debug_list(parts)), output);
    // The output is looked at once, not once for every part.
    if (const auto out_st = dir_walk::stat_path(output)) {
        const auto out_id = dir_walk::dir_id(*out_st);
        for (const auto& part : parts) {
            const auto st = dir_walk::stat_path(part);
            if (st && dir_walk::dir_id(*st) == out_id) return fail("The output file must not be one of the parts: " + part);
        }
    }
    TRY(file_path::make_parent_dirs(output));

    // Written beside the output and renamed over it, so a failure leaves an
    // existing output as it was and no half-joined file behind.
    file_io::Replacement out = TRY(file_io::Replacement::begin(output));
    for (const auto& part : parts) TRY(append_file(out.fd(), part));
    TRY(out.commit());
    return output;
}

}  // namespace project::thelib::file_binary
