/*
 * Splits a regular file into numbered part files of at most a chosen byte count, and joins a list
 * of part files back into one output. Splitting reads through PartReader, whose buffering decides
 * each part's length, and writes each part with write_part. Joining copies every part in order
 * through append_file into a temporary file beside the output, which is synced and then renamed
 * over it. Reads and writes loop on short transfers and retry EINTR, and failures carry the
 * system's error text.
 */
#include "thelib/file_binary.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "thelib/file_path.h"
#include "thelib/json.h"
#include "thelib/log.h"
#include "thelib/os_error.h"
#include "thelib/unique_fd.h"

namespace project::thelib::file_binary {

namespace {

constexpr std::string_view kTarget = "project::thelib::file_binary";
// The reader's own buffer, and the most that one read may return.
constexpr std::size_t kReaderBuffer = 8192;
constexpr std::uint64_t kMaxRead = 2'147'483'646;
// Copy buffer for joining, 1 MiB, allocated once and reused for every part.
constexpr std::size_t kCopyBuffer = 1024 * 1024;

using Fd = UniqueFd;

// Reads until `size` bytes or the end of the file.
Result<std::size_t> read_up_to(int fd, char* buf, std::size_t size) {
    std::size_t got = 0;
    // Loops because one read may return fewer bytes than asked; a result below size means the end
    // of the file was reached.
    while (got < size) {
        ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Status write_all(int fd, const char* buf, std::size_t size) {
    // A write may take only part of the buffer, so the rest is written again from the advanced
    // pointer; EINTR restarts the same write.
    while (size > 0) {
        ssize_t n = ::write(fd, buf, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        buf += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Serves requests the way a buffered reader with an 8192-byte buffer does:
// from its buffer when that holds data, straight from the file for a large
// request on an empty buffer. Each request makes one part.
class PartReader {
public:
    explicit PartReader(int fd) : fd_(fd), buffer_(kReaderBuffer) {}

    Result<std::size_t> read(char* out, std::uint64_t request, std::size_t capacity) {
        // An empty buffer and a request of at least 8192 bytes bypass the buffer, reading up to
        // the smallest of request, kMaxRead and capacity straight into out.
        if (pos_ == len_ && request >= kReaderBuffer)
            return read_up_to(fd_, out, static_cast<std::size_t>(std::min<std::uint64_t>({request, kMaxRead, capacity})));
        // Otherwise the buffer is refilled only when empty; a refill of zero bytes leaves len_ at
        // zero, so the copy below returns 0, which marks the end of the file.
        if (pos_ == len_) {
            auto n = read_up_to(fd_, buffer_.data(), buffer_.size());
            if (!n) return n;
            pos_ = 0;
            len_ = *n;
        }
        // A request is served only from what the buffer holds, so a part can be shorter than the
        // chunk size. With chunk size 5000 and a 12000-byte file, part 1 takes 5000 of a refilled
        // 8192, part 2 the remaining 3192, part 3 refills with the last 3808, and the next call
        // returns 0.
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

Status write_part(const std::string& path, const char* data, std::size_t size) {
    // Creates or truncates the part file, with mode 0666 before the process umask.
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return fail(last_os_error());
    if (auto w = write_all(out.get(), data, size); !w) return w;
    // The status of closing is the result, so an error reported at close fails the part.
    return out.close();
}

// Appends the whole of one part to out, using the caller's buffer so one allocation serves every
// part.
Status append_file(int out, const std::string& part, std::vector<char>& buf) {
    Fd in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(last_os_error());
    while (true) {
        auto n = read_up_to(in.get(), buf.data(), buf.size());
        if (!n) return fail(n.error());
        if (*n == 0) return {};
        if (auto w = write_all(out, buf.data(), *n); !w) return w;
    }
}

}  // namespace

// Numbers have at least three digits: n = 7 gives "name.007", and n = 1234 gives "name.1234".
std::string part_name(std::string_view name, std::uint64_t n) { return fmt::format("{}.{:03}", name, n); }

// Compares device and inode after following links; a path that cannot be stat'ed, such as an
// output not yet created, is never the same file.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<std::vector<std::string>> split_in_bytes(const std::string& input, std::uint64_t chunk_size,
                                                const std::string& output_dir) {
    struct stat st {};
    // Only a regular file is split; a missing output directory is created with its parents.
    if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("Not a file");
    struct stat dst {};
    if (::stat(output_dir.c_str(), &dst) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(output_dir, ec);
        if (ec) return fail(os_error_text(ec));
    }
    Fd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(last_os_error());

    std::vector<std::string> parts;
    // A chunk size of zero yields an empty list, though the output directory may already have been
    // created.
    if (chunk_size == 0) return parts;
    const auto split = file_path::split_file_path(input);
    // Parts are named after the input's stem and extension: "/in/movie.mkv" gives "movie.mkv.001",
    // "movie.mkv.002" and so on inside output_dir.
    const std::string base = split.stem + "." + split.ext;
    // One buffer for every part, never larger than a read can fill or than the file.
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    // The floor of 1 keeps the buffer non-empty for an empty file, whose first read then returns 0
    // and produces no parts.
    std::vector<char> buf(static_cast<std::size_t>(std::min({chunk_size, kMaxRead, std::max<std::uint64_t>(file_size, 1)})));
    PartReader reader(in.get());
    // Parts are numbered from 1; each reader call becomes one part, and a zero-byte result ends
    // the loop.
    for (std::uint64_t n = 1;; ++n) {
        auto got = reader.read(buf.data(), chunk_size, buf.size());
        if (!got) return fail(got.error());
        if (*got == 0) break;
        std::string path = file_path::join(output_dir, part_name(base, n));
        if (auto w = write_part(path, buf.data(), *got); !w) return fail(w.error());
        parts.push_back(std::move(path));
    }
    return parts;
}

Result<std::string> join_in_bytes(const std::vector<std::string>& parts, const std::string& output) {
    log::info(kTarget, "join_in_bytes - input_files: {}, output_file: {}", json::debug_list(parts), output);
    for (const auto& part : parts)
        if (same_file(part, output)) return fail("The output file must not be one of the parts: " + part);
    if (auto r = file_path::make_parent_dirs(output); !r) return fail(r.error());

    // Written beside the output and renamed over it, so a failure leaves an
    // existing output as it was and no half-joined file behind.
    const std::string temp = output + "." + file_path::new_uuid_v4().substr(0, 8) + ".tmp";
    // O_EXCL makes the open fail rather than reuse a file that already has the temporary name.
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out) return fail(last_os_error());
    // Closes the temporary file and tries to delete it before returning the error, for every
    // failure after the open.
    auto abandon = [&](std::string error) {
        out.reset();
        ::unlink(temp.c_str());
        return fail(std::move(error));
    };
    std::vector<char> buf(kCopyBuffer);
    for (const auto& part : parts)
        if (auto r = append_file(out.get(), part, buf); !r) return abandon(r.error());
    // Synced before closing and renaming, so the data is flushed before the output name points at
    // it.
    if (::fsync(out.get()) != 0) return abandon(last_os_error());
    if (auto r = out.close(); !r) return abandon(r.error());
    // The temporary file sits in the output's directory, so rename stays on one file system and
    // replaces an existing output in one step.
    if (::rename(temp.c_str(), output.c_str()) != 0) return abandon(last_os_error());
    return output;
}

}  // namespace project::thelib::file_binary
