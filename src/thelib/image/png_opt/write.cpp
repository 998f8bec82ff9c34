#include "thelib/image/png_opt/write.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <libdeflate.h>
#include <zlib.h>

#include "thelib/image/png_opt/chunks.h"
#include "thelib/image/deflate_join.h"
#include "thelib/image/png_opt/workers.h"

namespace project::thelib::png_opt {

namespace {

void put32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void append_kept(std::string& out, const PngImage& img, Place place, bool has_plte) {
    for (const auto& k : img.chunks) {
        if (k.place != place) continue;
        // A histogram of a suggested palette goes with it.
        if (k.chunk.type == "hIST" && !has_plte) continue;
        append_chunk(out, k.chunk.type, k.chunk.data);
    }
}

}  // namespace

Result<std::string> compress(const std::vector<std::uint8_t>& data, int level) {
    Compressor lent(level);
    libdeflate_compressor* c = lent.get();
    if (!c) return fail("Out of memory");
    // Left uninitialised: only the pages the output reaches are touched.
    const std::size_t bound = libdeflate_zlib_compress_bound(c, data.size());
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bound]);
    if (!buffer) return fail("Out of memory");
    const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), buffer.get(), bound);
    if (n == 0) return fail("Failed to compress the image data");
    return std::string(buffer.get(), n);
}

Result<std::string> compress_zlib(const std::vector<std::uint8_t>& data, bool filtered) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("Out of memory");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return fail("Failed to compress the image data");
    return out;
}

namespace {

// One piece as raw deflate data; all but the last are left open for the next.
std::optional<std::string> compress_piece(const std::uint8_t* data, std::size_t size, int level, bool last) {
    Compressor lent(level);
    libdeflate_compressor* c = lent.get();
    if (!c) return std::nullopt;
    std::string raw(libdeflate_deflate_compress_bound(c, size) + deflate_join::kGrowth, '\0');
    std::size_t n = libdeflate_deflate_compress(c, data, size, raw.data(), raw.size() - deflate_join::kGrowth);
    if (n == 0) return std::nullopt;
    if (!last) {
        auto open = deflate_join::make_open(reinterpret_cast<std::uint8_t*>(raw.data()), n, raw.size());
        if (!open) return std::nullopt;
        n = *open;
    }
    raw.resize(n);
    return raw;
}

bool inflates_to(std::string_view zlib, const std::vector<std::uint8_t>& data) {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[data.size() + 1]);
    if (!d || !out) return false;
    std::size_t n = 0;
    return libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), out.get(), data.size() + 1, &n) ==
               LIBDEFLATE_SUCCESS &&
           n == data.size() && std::memcmp(out.get(), data.data(), n) == 0;
}

}  // namespace

Result<std::string> compress(const std::vector<std::uint8_t>& data, int level, std::size_t pieces,
                             std::size_t min_piece) {
    pieces = std::min(pieces, data.size() / std::max<std::size_t>(min_piece, 1));
    if (pieces < 2) return compress(data, level);
    const std::size_t step = data.size() / pieces;
    std::vector<std::optional<std::string>> done(pieces);
    run_all(pieces, [&](std::size_t i) {
        const std::size_t at = i * step, size = i + 1 == pieces ? data.size() - at : step;
        done[i] = compress_piece(data.data() + at, size, level, i + 1 == pieces);
    });
    std::string out("\x78\xda", 2);
    for (const auto& piece : done) {
        if (!piece) return compress(data, level);
        out += *piece;
    }
    const std::uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(adler >> shift);
    // The join is checked once whole; a stream that fails it is made in one piece.
    if (inflates_to(out, data)) return out;
    return compress(data, level);
}

std::string assemble(const PngImage& img, const Encoded& image, const std::string& idat) {
    std::string out(kSignature);
    std::string ihdr;
    put32(ihdr, image.header.width);
    put32(ihdr, image.header.height);
    ihdr += static_cast<char>(image.header.bit_depth);
    ihdr += static_cast<char>(image.header.color_type);
    ihdr += std::string(3, '\0');  // compression, filter method, no interlacing
    append_chunk(out, "IHDR", ihdr);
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
    for (std::size_t at = 0; at < idat.size() || at == 0; at += kMaxChunk) {
        append_chunk(out, "IDAT", std::string_view(idat).substr(at, kMaxChunk));
        if (idat.size() <= kMaxChunk) break;
    }
    append_kept(out, img, Place::after_idat, has_plte);
    append_chunk(out, "IEND", "");
    return out;
}

}  // namespace project::thelib::png_opt
