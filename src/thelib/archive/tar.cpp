/*
 * Unpacks a gzip-compressed tar archive into a directory through extract::OutputDir. GzipStream
 * inflates the file a piece at a time, concatenated gzip members included. extract_tar_gz reads
 * 512-byte headers from it, checks each checksum and applies GNU long-name and pax metadata to the
 * next real entry. It then strips leading path components and either creates a directory or
 * streams regular-file data into write_file, skipping the padding. Any other entry type, a bad
 * header or truncated data stops extraction with an error.
 */
#include "thelib/archive/tar.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "thelib/archive/compress.h"
#include "thelib/archive/extract.h"
#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/fs/file_io.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"

namespace project::thelib::tar {

namespace {

constexpr std::string_view kTarget = "project::thelib::tar";
// Tar headers and entry data occupy whole 512-byte blocks.
constexpr std::size_t kBlock = 512;
// Names and pax headers are held in memory: bound them.
constexpr std::uint64_t kMaxMeta = 1 << 20;

// The decompressed bytes of a gzip file (concatenated members included).
class GzipStream {
public:
    // 15 + 16 asks zlib for the largest window and for gzip-wrapped input only.
    explicit GzipStream(int fd) : fd_(fd), in_(64 * 1024) {
        z_.zalloc = Z_NULL;
        z_.zfree = Z_NULL;
        z_.opaque = Z_NULL;
        ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
    }
    ~GzipStream() {
        if (ok_) inflateEnd(&z_);
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Fills up to size bytes; 0 only at the end of the data.
    Result<std::size_t> read(char* out, std::size_t size) {
        // Refills the input from fd_ whenever it is empty and inflates into the caller's buffer
        // until that is full or the data ends. End of file is accepted only right after a member
        // ended. Input left after a member is taken as the start of another member, and
        // Z_BUF_ERROR with input still pending means no progress and fails.
        if (!ok_) return fail("Failed to start the gzip decoder");
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(size);
        while (z_.avail_out > 0 && !done_) {
            if (z_.avail_in == 0) {
                auto n = file_io::read_up_to(fd_, in_.data(), in_.size());
                if (!n) return fail(n.error());
                if (*n == 0) {
                    if (!member_ended_) return fail("The gzip data ends early");
                    done_ = true;
                    break;
                }
                z_.next_in = reinterpret_cast<Bytef*>(in_.data());
                z_.avail_in = static_cast<uInt>(*n);
            }
            // The reset waits until more input is present, so a file ending right after a member
            // finishes without an error.
            if (member_ended_) {
                // Another member follows.
                if (inflateReset(&z_) != Z_OK) return fail("Invalid gzip data");
                member_ended_ = false;
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) member_ended_ = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(std::string("Invalid gzip data: ") + (z_.msg ? z_.msg : "error"));
            else if (rc == Z_BUF_ERROR && z_.avail_in != 0) return fail("Invalid gzip data");
        }
        // Bytes produced by this call; 0 only once done_ is set.
        return size - z_.avail_out;
    }

    // Exactly size bytes, or an error naming a truncated archive.
    Status read_exact(char* out, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            auto n = read(out + got, size - got);
            if (!n) return fail(n.error());
            if (*n == 0) return fail("The tar archive ends early");
            got += *n;
        }
        return {};
    }

    // Discards size bytes in 16 KiB chunks; running out early fails as a truncated archive.
    Status skip(std::uint64_t size) {
        std::array<char, 16 * 1024> buf;
        while (size > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size()));
            TRY(read_exact(buf.data(), n));
            size -= n;
        }
        return {};
    }

private:
    int fd_;
    z_stream z_{};
    bool ok_ = false;
    bool member_ended_ = false;
    bool done_ = false;
    std::vector<char> in_;
};

// Header text fields are NUL-padded but may fill their whole width, so strnlen bounds the read.
std::string field(const char* header, std::size_t offset, std::size_t size) {
    const char* p = header + offset;
    return std::string(p, strnlen(p, size));
}

// Octal digits, or the base-256 form of large values.
Result<std::uint64_t> number(const char* header, std::size_t offset, std::size_t size) {
    // Base-256 form: when the high bit of the first byte is set, its other 7 bits and the
    // following bytes are read big-endian, and the >> 55 test refuses a shift that would lose
    // bits. Octal form: leading spaces are skipped, then digits are read, and only spaces or NULs
    // may follow; >> 60 keeps v * 8 + 7 within 64 bits. Example: "0000644\0" gives 420, and an
    // all-NUL field gives 0.
    const auto* p = reinterpret_cast<const unsigned char*>(header + offset);
    if (p[0] & 0x80) {
        std::uint64_t v = p[0] & 0x7f;
        for (std::size_t i = 1; i < size; ++i) {
            if (v >> 55) return fail("Invalid tar header: number too large");
            v = (v << 8) | p[i];
        }
        return v;
    }
    std::uint64_t v = 0;
    std::size_t i = 0;
    while (i < size && p[i] == ' ') ++i;
    for (; i < size && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (v >> 60) return fail("Invalid tar header: number too large");
        v = v * 8 + (p[i] - '0');
    }
    for (; i < size; ++i)
        if (p[i] != ' ' && p[i] != '\0') return fail("Invalid tar header: bad number");
    return v;
}

// Sums all 512 header bytes with the eight checksum bytes counted as spaces (8 × 32 = 256 in their
// place), and compares that with the octal value stored there.
bool checksum_ok(const char* header) {
    auto stored = number(header, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum == *stored;
}

// "<len> <key>=<value>\n" records; answers path and size when present.
struct Pax {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
};
// Each record's length counts the whole record, digits, space and newline included, so "12
// path=a/b\n" is 12 bytes. Only path and size are kept; other keys are read and ignored. A size
// must be 1 to 18 digits so that stoull fits.
Result<Pax> parse_pax(const std::string& data) {
    Pax pax;
    std::size_t at = 0;
    while (at < data.size()) {
        const auto space = data.find(' ', at);
        if (space == std::string::npos) return fail("Invalid pax header");
        std::uint64_t len = 0;
        for (std::size_t i = at; i < space; ++i) {
            // len > data.size() stops the value growing toward overflow; such a length fails the
            // bounds check below anyway.
            if (data[i] < '0' || data[i] > '9' || len > data.size()) return fail("Invalid pax header");
            len = len * 10 + static_cast<std::uint64_t>(data[i] - '0');
        }
        // The record must be longer than its length digits, fit within the data and end with a
        // newline.
        if (len <= space - at || at + len > data.size() || data[at + len - 1] != '\n') return fail("Invalid pax header");
        const std::string record = data.substr(space + 1, at + len - 1 - (space + 1));
        const auto eq = record.find('=');
        if (eq == std::string::npos) return fail("Invalid pax header");
        const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path") pax.path = value;
        else if (key == "size") {
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return fail("Invalid pax header");
            pax.size = std::stoull(value);
        }
        at += len;
    }
    return pax;
}

// Rounds up to whole blocks: 0 gives 0, 1 and 512 give 512, and 513 gives 1024.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

}  // namespace

Status extract_tar_gz(const std::string& archive, const std::string& dir, std::size_t strip) {
    log::debug(kTarget, "Unpacking {} to {}", json::quoted(archive), json::quoted(dir));
    auto out = extract::OutputDir::open(dir, kTarget);
    if (!out) return fail(out.error());
    auto file = file_io::open_regular_read(archive);
    if (!file) return fail(out->failure("Failed to open file", archive, file.error()));
    GzipStream in(file->get());
    auto bad = [&](const std::string& why) { return fail(out->failure("Failed to read tar archive", archive, why)); };

    std::optional<std::string> long_name;
    Pax pax;
    std::array<char, kBlock> header;
    for (;;) {
        auto n = in.read(header.data(), header.size());
        if (!n) return bad(n.error());
        if (*n == 0) break;  // no end blocks: a stream cut at an entry boundary is accepted as GNU tar does
        // A short read is completed so that a header is always a full block.
        if (*n < kBlock)
            if (auto st = in.read_exact(header.data() + *n, kBlock - *n); !st) return bad(st.error());
        // An all-zero block ends the archive; nothing after it is read.
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
        if (!checksum_ok(header.data())) return bad("Invalid tar header checksum");
        auto size = number(header.data(), 124, 12);
        if (!size) return bad(size.error());
        const char type = header[156];
        // A preceding pax size overrides the header size for this entry; it is taken here, before
        // pax is cleared below.
        std::uint64_t data_size = pax.size.value_or(*size);

        // 'L' carries a GNU long name and 'x' a pax header, each for the next entry. 'g' and 'K'
        // data is read, then dropped.
        if (type == 'L' || type == 'x' || type == 'g' || type == 'K') {
            if (*size > kMaxMeta) return bad("Tar header data too large");
            std::string data(static_cast<std::size_t>(*size), '\0');
            if (auto st = in.read_exact(data.data(), data.size()); !st) return bad(st.error());
            if (auto st = in.skip(padded(*size) - *size); !st) return bad(st.error());
            // c_str cuts the stored name at its first NUL.
            if (type == 'L') long_name = std::string(data.c_str());
            else if (type == 'x') {
                auto parsed = parse_pax(data);
                if (!parsed) return bad(parsed.error());
                pax = *parsed;
            }
            continue;
        }

        std::string name = field(header.data(), 0, 100);
        const std::string magic = field(header.data(), 257, 6);
        // Only ustar headers carry the 155-byte prefix, which is joined to the name with a slash.
        if (magic == "ustar") {
            const std::string prefix = field(header.data(), 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        // Precedence: pax path, then long name, then the header name. Both are cleared so that
        // each applies to one entry only.
        if (long_name) name = *long_name;
        if (pax.path) name = *pax.path;
        long_name.reset();
        pax = Pax{};

        auto parts = compress::sanitised_components(name);
        // strip removes leading components, and an entry is kept only when something remains.
        // Example with strip 1: "pkg/bin/tool" becomes ["bin", "tool"], while "pkg/" is skipped.
        const bool kept = parts.size() > strip;
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(std::min(strip, parts.size())));
        // A directory entry creates its directory when kept; any data it carries is skipped.
        if (type == '5') {
            if (auto st = in.skip(padded(data_size)); !st) return bad(st.error());
            if (kept)
                if (auto d = out->dir(parts, parts.size()); !d) return fail(d.error());
            continue;
        }
        // Only the types '0', '\0' and '7' are written as files; links, devices and any other kind
        // end extraction with an error.
        if (type != '0' && type != '\0' && type != '7')
            return bad("Unsupported tar entry " + json::quoted(name) + " of type " + json::quoted(std::string(1, type)));
        if (!kept) {
            if (auto st = in.skip(padded(data_size)); !st) return bad(st.error());
            continue;
        }
        auto mode = number(header.data(), 100, 8);
        if (!mode) return bad(mode.error());
        std::uint64_t left = data_size;
        // Hands out exactly the entry's data, capped at what is left, so write_file stops at the
        // entry's end and the stream stays aligned at the padding.
        auto source = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, cap));
            if (take == 0) return std::size_t{0};
            TRY(in.read_exact(buf, take));
            left -= take;
            return take;
        };
        // Permission bits only; never set-id bits.
        if (auto w = out->write_file(parts, source, static_cast<mode_t>(*mode & 0777)); !w) return w;
        // Moves past the padding to the next header block.
        if (auto st = in.skip(padded(data_size) - data_size); !st) return bad(st.error());
    }
    return {};
}

}  // namespace project::thelib::tar
