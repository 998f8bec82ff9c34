/*
 * Reads ZIP archives through a file descriptor with positioned reads. Archive::read finds the
 * end-of-central-directory record, and its ZIP64 form when a locator precedes it. It loads the
 * whole central directory and turns each header into an Entry, converting names to UTF-8 and
 * taking saturated sizes and offsets from the ZIP64 extra field. Archive::open checks the entry's
 * local header, locates its compressed bytes and wraps a Source over them in the decoder for the
 * entry's method. CheckedReader wraps that decoder in turn to enforce the declared size and
 * CRC-32.
 */
#include "thelib/archive/zip/reader.h"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "thelib/archive/zip/deflate64.h"
#include "thelib/base/os_error.h"
#include "thelib/text/utf8.h"

namespace project::thelib::zip {

namespace {

// Record signatures as u32() reads them, little-endian.
constexpr std::uint32_t kEocdSig = 0x06054b50, kZip64EocdSig = 0x06064b50, kZip64LocatorSig = 0x07064b50,
                        kCentralSig = 0x02014b50, kLocalSig = 0x04034b50;
// Fixed sizes of the records, before their variable-length name, extra and comment parts.
constexpr std::size_t kEocdSize = 22, kCentralSize = 46, kLocalSize = 30;
// Bytes fetched per Source::next call.
constexpr std::size_t kChunk = 64 * 1024;

std::string invalid(std::string_view what) { return "invalid Zip archive: " + std::string(what); }
std::string unsupported(std::string_view what) { return "unsupported Zip archive: " + std::string(what); }

// Little-endian field readers; callers must make sure the bytes are in range.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const unsigned char* p) { return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// Reads exactly size bytes at offset without moving the descriptor's file position. It retries on
// EINTR and continues after short reads; reaching end of file before size bytes is an error.
Status pread_all(int fd, void* buf, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<char*>(buf);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) return fail(invalid("unexpected end of file"));
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Code points for bytes 0x80 to 0xFF of code page 437, indexed by byte - 0x80; bytes below 0x80
// map to themselves.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

// Compressed bytes of one entry, read from the archive in chunks.
class Source {
public:
    // Covers size bytes from offset in fd; one kChunk buffer is allocated and reused for every
    // chunk.
    Source(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), pos_(offset), left_(size), buf_(kChunk) {}
    // The next chunk; empty at the end of the entry's data.
    Result<std::string_view> next() {
        if (left_ == 0) return std::string_view();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
        if (auto st = pread_all(fd_, buf_.data(), n, pos_); !st) return fail(st.error());
        pos_ += n;
        left_ -= n;
        // The view points into buf_ and holds only until the next call to next(), so decoders
        // fetch a new chunk only after consuming the last one.
        return std::string_view(buf_.data(), n);
    }
    bool exhausted() const { return left_ == 0; }

private:
    int fd_;
    std::uint64_t pos_, left_;
    std::vector<char> buf_;
};

// A method's decoder: fills `out`, 0 at the end of its stream.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual Result<std::size_t> read(char* out, std::size_t size) = 0;
};

// Method with no compression: hands back the entry's bytes unchanged, at most one chunk's worth
// per call.
class StoredDecoder : public Decoder {
public:
    explicit StoredDecoder(Source src) : src_(std::move(src)) {}
    Result<std::size_t> read(char* out, std::size_t size) override {
        if (pending_.empty()) {
            auto chunk = src_.next();
            if (!chunk) return fail(chunk.error());
            pending_ = *chunk;
            // An empty chunk is the end of the entry's data and so of this stream.
            if (pending_.empty()) return 0;
        }
        const std::size_t n = std::min(size, pending_.size());
        std::memcpy(out, pending_.data(), n);
        pending_.remove_prefix(n);
        return n;
    }

private:
    Source src_;
    std::string_view pending_;
};

constexpr std::string_view kCorrupt = "corrupt deflate stream";

class DeflateDecoder : public Decoder {
public:
    explicit DeflateDecoder(Source src) : src_(std::move(src)) {
        std::memset(&z_, 0, sizeof z_);
        // A negative windowBits makes zlib expect raw Deflate with no zlib header or trailer.
        ok_ = inflateInit2(&z_, -15) == Z_OK;
    }
    ~DeflateDecoder() override {
        if (ok_) inflateEnd(&z_);
    }
    Result<std::size_t> read(char* out, std::size_t size) override {
        // The constructor cannot report failure, so a failed inflateInit2 surfaces on the first
        // read.
        if (!ok_) return fail("the Deflate decoder could not be started");
        if (ended_) return 0;
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(size);
        // Loops until some output exists: inflate can consume input, such as a block header,
        // without writing, and returning 0 would look like the end of the stream.
        while (z_.avail_out == size) {
            if (z_.avail_in == 0) {
                auto chunk = src_.next();
                if (!chunk) return fail(chunk.error());
                // Input that runs out before Z_STREAM_END means truncated data.
                if (chunk->empty()) return fail(std::string(kCorrupt) + ": unexpected end of data");
                z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk->data()));
                z_.avail_in = static_cast<uInt>(chunk->size());
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // Z_BUF_ERROR signals no progress in this call rather than corruption, so the loop
            // goes on.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(std::string(kCorrupt) + (z_.msg ? std::string(": ") + z_.msg : ""));
        }
        return size - z_.avail_out;
    }

private:
    Source src_;
    z_stream z_;
    bool ok_ = false, ended_ = false;
};

// bzip2 through libbzip2; the init arguments (0, 0) ask for no verbosity and the normal rather
// than small-memory algorithm.
class Bzip2Decoder : public Decoder {
public:
    explicit Bzip2Decoder(Source src) : src_(std::move(src)) {
        std::memset(&b_, 0, sizeof b_);
        ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
    }
    ~Bzip2Decoder() override {
        if (ok_) BZ2_bzDecompressEnd(&b_);
    }
    Result<std::size_t> read(char* out, std::size_t size) override {
        if (!ok_) return fail("the bzip2 decoder could not be started");
        b_.next_out = out;
        b_.avail_out = static_cast<unsigned>(size);
        while (b_.avail_out == size) {
            if (ended_) {
                // A stream of several bzip2 members continues with the next one.
                if (b_.avail_in == 0 && !refill()) return fail(error_);
                // Nothing follows the member that just ended, so the whole entry is done.
                if (b_.avail_in == 0) return 0;
                // The ended stream is torn down and a new one started. The unread input is saved
                // first because the memset clears next_in and avail_in.
                BZ2_bzDecompressEnd(&b_);
                const char* in = b_.next_in;
                const unsigned avail = b_.avail_in;
                std::memset(&b_, 0, sizeof b_);
                if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) {
                    ok_ = false;
                    return fail("the bzip2 decoder could not be started");
                }
                b_.next_in = const_cast<char*>(in);
                b_.avail_in = avail;
                b_.next_out = out;
                b_.avail_out = static_cast<unsigned>(size);
                ended_ = false;
            }
            if (b_.avail_in == 0) {
                if (!refill()) return fail(error_);
                // Input ran out in the middle of a member.
                if (b_.avail_in == 0) return fail("bzip2 data ends early");
            }
            const int rc = BZ2_bzDecompress(&b_);
            if (rc == BZ_STREAM_END) {
                ended_ = true;
                // If the ended member wrote bytes, the loop condition fails and they are returned
                // before the next member starts; if it wrote none, the loop goes on to restart.
                continue;
            }
            if (rc != BZ_OK) return fail("invalid bzip2 data");
        }
        return size - b_.avail_out;
    }

private:
    // Points the stream at the next chunk and returns false only on a read error, leaving the
    // message in error_. An empty chunk still returns true with avail_in 0, which callers test.
    bool refill() {
        auto chunk = src_.next();
        if (!chunk) {
            error_ = chunk.error();
            return false;
        }
        b_.next_in = const_cast<char*>(chunk->data());
        b_.avail_in = static_cast<unsigned>(chunk->size());
        return true;
    }
    Source src_;
    bz_stream b_;
    bool ok_ = false, ended_ = false;
    std::string error_;
};

// ZIP's LZMA: a 4-byte header (version, properties size), the 5 property bytes, then raw LZMA1 data.
class LzmaDecoder : public Decoder {
public:
    explicit LzmaDecoder(Source src) : src_(std::move(src)) {}
    ~LzmaDecoder() override {
        if (started_) lzma_end(&s_);
    }
    // The header is parsed lazily on the first read, so its errors surface as a failed read.
    Result<std::size_t> read(char* out, std::size_t size) override {
        if (!started_)
            if (auto st = start(); !st) return fail(st.error());
        if (ended_) return 0;
        s_.next_out = reinterpret_cast<std::uint8_t*>(out);
        s_.avail_out = size;
        while (s_.avail_out == size) {
            if (s_.avail_in == 0) {
                auto chunk = src_.next();
                if (!chunk) return fail(chunk.error());
                // Without an end marker the data simply stops.
                if (chunk->empty()) {
                    ended_ = true;
                    break;
                }
                s_.next_in = reinterpret_cast<const std::uint8_t*>(chunk->data());
                s_.avail_in = chunk->size();
            }
            // An entry without an end marker ends through the empty-chunk branch instead of
            // LZMA_STREAM_END.
            const lzma_ret rc = lzma_code(&s_, LZMA_RUN);
            if (rc == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (rc != LZMA_OK) return fail("invalid LZMA data");
        }
        return size - s_.avail_out;
    }

private:
    // Collects the 9 header bytes, which may straddle chunks. Bytes 2-3 hold the property size and
    // must be 5, and bytes 4-8 are decoded into LZMA1 options for a raw decoder. The rest of the
    // current chunk becomes the decoder's first input.
    Status start() {
        unsigned char head[9];
        std::size_t have = 0;
        while (have < sizeof head) {
            if (pending_.empty()) {
                auto chunk = src_.next();
                if (!chunk) return fail(chunk.error());
                if (chunk->empty()) return fail("LZMA data ends early");
                pending_ = *chunk;
            }
            const std::size_t n = std::min(sizeof head - have, pending_.size());
            std::memcpy(head + have, pending_.data(), n);
            pending_.remove_prefix(n);
            have += n;
        }
        if (u16(head + 2) != 5) return fail("invalid LZMA properties");
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) return fail("invalid LZMA properties");
        const lzma_ret rc = lzma_raw_decoder(&s_, filters);
        // The options come from lzma_properties_decode and are released after both outcomes of
        // lzma_raw_decoder.
        free(filters[0].options);
        if (rc != LZMA_OK) return fail("invalid LZMA properties");
        started_ = true;
        s_.next_in = reinterpret_cast<const std::uint8_t*>(pending_.data());
        s_.avail_in = pending_.size();
        return {};
    }
    Source src_;
    std::string_view pending_;
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool started_ = false, ended_ = false;
};

// Stream-decodes Zstandard. frame_done_ records whether the last call ended exactly on a frame
// boundary (return value 0), and end of input is accepted only then. It starts true, so an entry
// with no compressed bytes reads as empty.
class ZstdDecoder : public Decoder {
public:
    explicit ZstdDecoder(Source src) : src_(std::move(src)), d_(ZSTD_createDStream()) {}
    ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
    Result<std::size_t> read(char* out, std::size_t size) override {
        if (!d_) return fail("the Zstandard decoder could not be started");
        ZSTD_outBuffer o{out, size, 0};
        // Loops until some output exists, since a call can consume input, such as a frame header,
        // without writing.
        while (o.pos == 0) {
            if (in_.pos == in_.size) {
                auto chunk = src_.next();
                if (!chunk) return fail(chunk.error());
                if (chunk->empty()) {
                    if (!frame_done_) return fail("Zstandard data ends early");
                    return 0;
                }
                // in_ keeps pointing into the Source's buffer across calls; that holds because
                // next() is called only once in_ is consumed.
                in_ = {chunk->data(), chunk->size(), 0};
            }
            const std::size_t rc = ZSTD_decompressStream(d_, &o, &in_);
            if (ZSTD_isError(rc)) return fail(std::string("invalid Zstandard data: ") + ZSTD_getErrorName(rc));
            frame_done_ = rc == 0;
        }
        return o.pos;
    }

private:
    Source src_;
    ZSTD_DStream* d_;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool frame_done_ = true;
};

class Deflate64Decoder : public Decoder {
public:
    // The callback captures this and reads src_, which is declared before inflater_ and so is
    // constructed first.
    explicit Deflate64Decoder(Source src)
        : src_(std::move(src)), inflater_([this]() { return src_.next(); }) {}
    Result<std::size_t> read(char* out, std::size_t size) override { return inflater_.read(out, size); }

private:
    Source src_;
    Deflate64 inflater_;
};

// Counts and checks what a decoder yields against the central directory.
class CheckedReader : public EntryReader {
public:
    CheckedReader(std::unique_ptr<Decoder> d, std::uint64_t size, std::uint32_t crc)
        : d_(std::move(d)), size_(size), crc_(crc) {}
    Result<std::size_t> read(char* out, std::size_t size) override {
        // After a clean end, further reads return 0 without touching the decoder.
        if (done_) return 0;
        const std::uint64_t left = size_ - produced_;
        // One byte more than is left shows data beyond the declared size.
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(size, left + 1));
        // E.g. with 10 bytes left and a 4096-byte buffer, ask is 11; getting all 11 back means the
        // data overran its size.
        auto n = d_->read(out, ask);
        if (!n) return fail(n.error());
        if (*n > left) return fail(invalid("the entry's data is longer than its declared size"));
        // Length and CRC are checked only when the decoder reports its end; e.g. a declared size
        // of 10 with 10 bytes produced and a matching CRC ends cleanly.
        if (*n == 0) {
            if (produced_ != size_) return fail(invalid("the entry's data is shorter than its declared size"));
            if (running_ != crc_) return fail("Invalid checksum");
            done_ = true;
            return 0;
        }
        // The CRC-32 is chained over the chunks, starting from 0.
        running_ = static_cast<std::uint32_t>(::crc32(running_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(*n)));
        produced_ += *n;
        return *n;
    }

private:
    std::unique_ptr<Decoder> d_;
    std::uint64_t size_, produced_ = 0;
    std::uint32_t crc_, running_ = 0;
    bool done_ = false;
};

// Entry count, byte size and file offset of the central directory.
struct Directory {
    std::uint64_t entries = 0, size = 0, offset = 0;
};

// Scans the last 22 + 65535 bytes, room for an end record with the longest comment, backwards for
// the signature. A candidate whose comment reaches exactly the end of the file wins; otherwise the
// candidate nearest the end is used. E.g. in a 1000-byte file with no comment, the record at 978
// has comment length 0 and 978 + 22 = 1000.
Result<Directory> find_directory(int fd, std::uint64_t file_size) {
    if (file_size < kEocdSize) return fail(invalid("Invalid zip header"));
    const std::uint64_t tail = std::min<std::uint64_t>(file_size, kEocdSize + 0xffff);
    std::vector<unsigned char> buf(static_cast<std::size_t>(tail));
    if (auto st = pread_all(fd, buf.data(), buf.size(), file_size - tail); !st) return fail(st.error());
    std::size_t at = std::string::npos;
    // Starts at the last position where a whole 22-byte record fits and counts down to 0.
    for (std::size_t i = buf.size() - kEocdSize + 1; i-- > 0;) {
        if (u32(&buf[i]) != kEocdSig) continue;
        // The comment must end where the file ends.
        if (i + kEocdSize + u16(&buf[i + 20]) == buf.size()) {
            at = i;
            break;
        }
        // Scanning backwards, the first signature seen is the one nearest the end and is kept as
        // the fallback.
        if (at == std::string::npos) at = i;
    }
    if (at == std::string::npos) return fail(invalid("Invalid zip header"));
    const unsigned char* e = &buf[at];
    const std::uint64_t eocd_pos = file_size - tail + at;
    // Classic fields: entry count at 10, directory size at 12 and offset at 16; disk numbers at 4
    // and 6.
    Directory d{u16(e + 10), u32(e + 12), u32(e + 16)};
    const std::uint16_t disk = u16(e + 4), cd_disk = u16(e + 6);

    bool zip64 = false;
    // A ZIP64 locator sits right before the end record; its offset 8 points to the ZIP64 record,
    // whose 64-bit values replace the classic ones.
    if (eocd_pos >= 20) {
        unsigned char loc[20];
        if (auto st = pread_all(fd, loc, sizeof loc, eocd_pos - 20); !st) return fail(st.error());
        if (u32(loc) == kZip64LocatorSig) {
            if (u32(loc + 16) > 1) return fail(unsupported("Support for multi-disk files is not implemented"));
            const std::uint64_t rec = u64(loc + 8);
            unsigned char z[56];
            // The ZIP64 record must lie inside the file with room for the 56 bytes read.
            if (rec > file_size || file_size - rec < sizeof z) return fail(invalid("Invalid ZIP64 end of central directory"));
            if (auto st = pread_all(fd, z, sizeof z, rec); !st) return fail(st.error());
            if (u32(z) != kZip64EocdSig) return fail(invalid("Invalid ZIP64 end of central directory"));
            // Both disk numbers in the ZIP64 record must be 0.
            if (u32(z + 16) != 0 || u32(z + 20) != 0)
                return fail(unsupported("Support for multi-disk files is not implemented"));
            d = {u64(z + 32), u64(z + 40), u64(z + 48)};
            zip64 = true;
        }
    }
    // Without ZIP64, the classic disk numbers must both be 0.
    if (!zip64 && (disk != 0 || cd_disk != 0))
        return fail(unsupported("Support for multi-disk files is not implemented"));
    // Written so neither comparison can overflow: the offset lies within the file, then the size
    // within what remains after it.
    if (d.offset > file_size || d.size > file_size - d.offset)
        return fail(invalid("the central directory lies outside the file"));
    return d;
}

// Replaces the 0xFFFFFFFF fields from the ZIP64 extra field.
Status apply_zip64(Entry& e, const unsigned char* extra, std::size_t len, bool usize, bool csize, bool offset) {
    // Walks the extra field's (id, size) records; one claiming more bytes than remain ends the
    // walk. Record 0x0001 holds 8-byte values only for the flagged fields, in the order size,
    // compressed size, offset; e.g. with only offset flagged, its first 8 bytes are the offset.
    while (len >= 4) {
        const std::uint16_t id = u16(extra), size = u16(extra + 2);
        if (size > len - 4) break;
        if (id == 0x0001) {
            const unsigned char* p = extra + 4;
            std::size_t left = size;
            for (auto [need, field] : {std::pair{usize, &e.size}, {csize, &e.compressed_size}, {offset, &e.local_header_offset}}) {
                if (!need) continue;
                if (left < 8) return fail(invalid("Invalid ZIP64 extra field"));
                *field = u64(p);
                p += 8;
                left -= 8;
            }
            return {};
        }
        extra += 4 + size;
        len -= 4 + size;
    }
    // A flagged field with no 0x0001 record cannot be resolved.
    if (usize || csize || offset) return fail(invalid("Invalid ZIP64 extra field"));
    return {};
}

}  // namespace

// Values below 0x800 take two UTF-8 bytes and larger ones three; e.g. code point 0x100 gives 0xC4
// 0x80.
std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const char16_t u = kCp437High[c - 0x80];
        if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        }
        // Final continuation byte, shared by both lengths.
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
    return out;
}

// Stores fd for later open() calls; nothing in this class closes it.
Result<Archive> Archive::read(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(last_os_error());
    Archive a;
    a.fd_ = fd;
    a.file_size_ = static_cast<std::uint64_t>(st.st_size);
    auto dir = find_directory(fd, a.file_size_);
    if (!dir) return fail(dir.error());
    // The whole central directory is read in one piece and parsed from memory.
    std::vector<unsigned char> cd(static_cast<std::size_t>(dir->size));
    if (auto s = pread_all(fd, cd.data(), cd.size(), dir->offset); !s) return fail(s.error());
    // The reserve is capped by how many minimal headers fit in the directory, so a large declared
    // entry count does not by itself set the allocation.
    a.entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dir->entries, cd.size() / kCentralSize)));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < dir->entries; ++i) {
        // Each header must fit in the directory and start with the signature, and its name, extra
        // and comment must fit too.
        if (cd.size() - pos < kCentralSize || u32(&cd[pos]) != kCentralSig)
            return fail(invalid("Invalid central directory header"));
        const unsigned char* h = &cd[pos];
        const std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
        if (cd.size() - pos - kCentralSize < name_len + extra_len + comment_len)
            return fail(invalid("Invalid central directory header"));
        Entry e;
        e.flags = u16(h + 8);
        e.method = u16(h + 10);
        e.crc32 = u32(h + 16);
        e.compressed_size = u32(h + 20);
        e.size = u32(h + 24);
        e.local_header_offset = u32(h + 42);
        const std::string_view raw(reinterpret_cast<const char*>(h + kCentralSize), name_len);
        // Flag bit 0x800 marks UTF-8 names; names without it are decoded as code page 437.
        e.name = (e.flags & 0x800) ? utf8::lossy(std::string(raw)) : cp437_to_utf8(raw);
        // Only fields saturated at 0xFFFFFFFF are taken from the ZIP64 extra field.
        if (auto s = apply_zip64(e, h + kCentralSize + name_len, extra_len, e.size == 0xFFFFFFFF,
                                 e.compressed_size == 0xFFFFFFFF, e.local_header_offset == 0xFFFFFFFF);
            !s)
            return fail(s.error());
        a.entries_.push_back(std::move(e));
        // Headers follow one another with no gaps.
        pos += kCentralSize + name_len + extra_len + comment_len;
    }
    return a;
}

// Reads the local header only for its name and extra lengths at offsets 26 and 28, which can
// differ from the central ones, to find where the data starts; method, sizes and CRC come from the
// central entry.
Result<std::unique_ptr<EntryReader>> Archive::open(const Entry& e) const {
    if (e.encrypted()) return fail(unsupported("Password required to decrypt file"));
    unsigned char h[kLocalSize];
    // Written so the comparisons cannot overflow, before any read at that offset.
    if (e.local_header_offset > file_size_ || file_size_ - e.local_header_offset < kLocalSize)
        return fail(invalid("Invalid local file header"));
    if (auto st = pread_all(fd_, h, sizeof h, e.local_header_offset); !st) return fail(st.error());
    if (u32(h) != kLocalSig) return fail(invalid("Invalid local file header"));
    const std::uint64_t data = e.local_header_offset + kLocalSize + u16(h + 26) + u16(h + 28);
    // The compressed bytes must lie wholly inside the file.
    if (data > file_size_ || file_size_ - data < e.compressed_size)
        return fail(invalid("the entry's data lies outside the file"));
    Source src(fd_, data, e.compressed_size);
    std::unique_ptr<Decoder> d;
    // Maps the method number to a decoder; other methods are refused.
    switch (e.method) {
        case 0: d = std::make_unique<StoredDecoder>(std::move(src)); break;
        case 8: d = std::make_unique<DeflateDecoder>(std::move(src)); break;
        case 9: d = std::make_unique<Deflate64Decoder>(std::move(src)); break;
        case 12: d = std::make_unique<Bzip2Decoder>(std::move(src)); break;
        case 14: d = std::make_unique<LzmaDecoder>(std::move(src)); break;
        case 93: d = std::make_unique<ZstdDecoder>(std::move(src)); break;
        default: return fail(unsupported("Compression method not supported"));
    }
    // Each decoder is wrapped so its output is checked against the central size and CRC.
    return std::unique_ptr<EntryReader>(std::make_unique<CheckedReader>(std::move(d), e.size, e.crc32));
}

}  // namespace project::thelib::zip
