/*
 * Turns a reduced image into PNG bytes: zlib compression of the filtered rows with libdeflate, and
 * the assembly of the chunk sequence. compress_pieces gives each piece its own raw deflate data
 * and Adler-32 in parallel, joins them under one zlib header and a combined checksum, and inflates
 * the result once to confirm it. If that check fails, it compresses the whole data as one piece.
 * assemble writes IHDR, the rebuilt and kept chunks in their places, the IDAT data and IEND.
 */
#include "thelib/image/png_opt/write.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <libdeflate.h>
#include <zlib.h>

#include "thelib/base/parallel.h"
#include "thelib/image/deflate_join.h"
#include "thelib/image/png_bytes.h"
#include "thelib/image/png_opt/chunks.h"

namespace project::thelib::png_opt {

namespace {

// Copies the input's kept chunks that belong at this place, in their input order.
void append_kept(std::string& out, const PngImage& img, Place place, bool has_plte) {
    for (const auto& k : img.chunks) {
        if (k.place != place) continue;
        // A histogram of a suggested palette goes with it.
        if (k.chunk.type == "hIST" && !has_plte) continue;
        append_chunk(out, k.chunk.type, k.chunk.data);
    }
}

// A compressor for `level` kept by the thread: the slow levels' tables are
// large to make for every piece. Null when out of memory.
libdeflate_compressor* compressor(int level) {
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    // One per level per thread, freed when the thread exits.
    thread_local std::array<std::unique_ptr<libdeflate_compressor, Free>, 13> kept;
    auto& c = kept.at(static_cast<std::size_t>(level));
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
}

// One piece as raw deflate data; all but the last are left open for the next.
std::optional<std::string> compress_piece(const std::uint8_t* data, std::size_t size, int level, bool last) {
    libdeflate_compressor* c = compressor(level);
    if (!c) return std::nullopt;
    // The extra kGrowth bytes are held back from the compressor so that make_open has room to
    // rewrite the end of the data in place.
    std::string raw(libdeflate_deflate_compress_bound(c, size) + deflate_join::kGrowth, '\0');
    std::size_t n = libdeflate_deflate_compress(c, data, size, raw.data(), raw.size() - deflate_join::kGrowth);
    // A zero length means the data did not fit the space given.
    if (n == 0) return std::nullopt;
    if (!last) {
        auto open = deflate_join::make_open(reinterpret_cast<std::uint8_t*>(raw.data()), n, raw.size());
        if (!open) return std::nullopt;
        n = *open;
    }
    raw.resize(n);
    return raw;
}

// Whether a zlib stream inflates to exactly `size` bytes with a sound
// checksum; the bytes themselves pass through a small window.
bool inflates_soundly(std::string_view zlib, std::uint64_t size) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    // Inflated bytes are discarded; only their count matters.
    std::vector<unsigned char> window(1u << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zlib.data()));
    std::size_t in_left = zlib.size();
    std::uint64_t out = 0;
    int rc = Z_OK;
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
        // avail_in is a uInt, so input is fed at most 2^30 bytes at a time.
        const uInt in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        z.avail_in = in_chunk;
        z.next_out = window.data();
        z.avail_out = static_cast<uInt>(window.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // zlib advances next_in itself; this tracks how much input is left.
        in_left -= in_chunk - z.avail_in;
        out += window.size() - z.avail_out;
        // No progress possible: the input ended inside the stream.
        if (rc == Z_BUF_ERROR && in_left == 0) break;
    }
    inflateEnd(&z);
    // The stream must end exactly at the input's end, with the expected size.
    return rc == Z_STREAM_END && out == size && in_left == 0;
}

}  // namespace

namespace {

// Compresses into a buffer of its own; answers its length.
Result<std::size_t> compress_into(std::unique_ptr<char[]>& buffer, const std::uint8_t* data, std::size_t size,
                                  int level) {
    libdeflate_compressor* c = compressor(level);
    if (!c) return fail("Out of memory");
    // Left uninitialised: only the pages the output reaches are touched.
    const std::size_t bound = libdeflate_zlib_compress_bound(c, size);
    // nothrow new gives null instead of throwing, so a failed allocation becomes a failure result.
    buffer.reset(new (std::nothrow) char[bound]);
    if (!buffer) return fail("Out of memory");
    const std::size_t n = libdeflate_zlib_compress(c, data, size, buffer.get(), bound);
    if (n == 0) return fail("Failed to compress the image data");
    return n;
}

}  // namespace

Result<std::string> compress(const std::uint8_t* data, std::size_t size, int level) {
    std::unique_ptr<char[]> buffer;
    const std::size_t n = TRY(compress_into(buffer, data, size, level));
    return std::string(buffer.get(), n);
}

// Only the length is needed, so the buffer is dropped unread.
Result<std::size_t> compressed_size(const std::uint8_t* data, std::size_t size, int level) {
    std::unique_ptr<char[]> buffer;
    return compress_into(buffer, data, size, level);
}

Result<std::string> compress(const std::vector<std::uint8_t>& data, int level) {
    return compress(data.data(), data.size(), level);
}

Result<std::string> compress_pieces(std::size_t pieces, const PieceFill& fill, int level) {
    struct Done {
        std::optional<std::string> raw;
        std::uint32_t adler = 1;
        std::size_t size = 0;
    };
    // Each entry is written by just one task, so no lock is needed.
    std::vector<Done> done(pieces);
    parallel::run_indexed(pieces, [&](std::size_t i) {
        std::vector<std::uint8_t> bytes;
        fill(i, bytes);
        done[i].size = bytes.size();
        // Each piece's checksum starts from 1 so that the checksums can be combined in order.
        done[i].adler = libdeflate_adler32(1, bytes.data(), bytes.size());
        // Only the last piece ends the deflate stream.
        done[i].raw = compress_piece(bytes.data(), bytes.size(), level, i + 1 == pieces);
    });
    // Standard zlib header bytes for a deflate stream.
    std::string out("\x78\xda", 2);
    std::uint32_t adler = 1;
    std::uint64_t total = 0;
    bool joined = true;
    for (const auto& piece : done) {
        if (!piece.raw) {
            joined = false;
            break;
        }
        out += *piece.raw;
        // Combines the running checksum with the next piece, given that piece's length.
        adler = static_cast<std::uint32_t>(adler32_combine64(adler, piece.adler, static_cast<z_off64_t>(piece.size)));
        total += piece.size;
    }
    // The zlib trailer stores the Adler-32 big-endian.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(adler >> shift);
    // The join is checked once whole; a stream that fails it is made in one piece.
    if (joined && inflates_soundly(out, total)) return out;
    // Every piece is filled again, into one reused vector, so fill must replace its contents and
    // be callable more than once.
    out = {};
    done = {};
    std::vector<std::uint8_t> whole, bytes;
    for (std::size_t i = 0; i < pieces; ++i) {
        fill(i, bytes);
        whole.insert(whole.end(), bytes.begin(), bytes.end());
    }
    return compress(whole, level);
}

std::string assemble(const PngImage& img, const Encoded& image, const std::string& idat) {
    std::string out(kSignature);
    std::string ihdr;
    image::png_bytes::append_be32(ihdr, image.header.width);
    image::png_bytes::append_be32(ihdr, image.header.height);
    ihdr += static_cast<char>(image.header.bit_depth);
    ihdr += static_cast<char>(image.header.color_type);
    ihdr += std::string(3, '\0');  // compression, filter method, no interlacing
    append_chunk(out, "IHDR", ihdr);
    // Whether PLTE is written also decides whether a kept hIST may be written.
    const bool has_plte = !image.plte.empty();
    append_kept(out, img, Place::before_plte, has_plte);
    if (!image.sbit.empty()) append_chunk(out, "sBIT", image.sbit);
    if (has_plte) append_chunk(out, "PLTE", image.plte);
    if (!image.trns.empty()) append_chunk(out, "tRNS", image.trns);
    if (!image.bkgd.empty()) append_chunk(out, "bKGD", image.bkgd);
    if (!image.hist.empty()) append_chunk(out, "hIST", image.hist);
    append_kept(out, img, Place::before_idat, has_plte);
    // Chunk lengths stop at 2^31 - 1.
    constexpr std::size_t kMaxChunk = 0x7fffffff;
    // Writes at least one IDAT, even for empty data; e.g. 3,000,000,000 bytes split into
    // 2,147,483,647 and 852,516,353.
    for (std::size_t at = 0; at < idat.size() || at == 0; at += kMaxChunk) {
        append_chunk(out, "IDAT", std::string_view(idat).substr(at, kMaxChunk));
        if (idat.size() <= kMaxChunk) break;
    }
    append_kept(out, img, Place::after_idat, has_plte);
    append_chunk(out, "IEND", "");
    return out;
}

}  // namespace project::thelib::png_opt
