#include "thelib/image/png_opt/write.h"

#include <memory>

#include <libdeflate.h>

#include "thelib/image/png_opt/chunks.h"

namespace project::thelib::png_opt {

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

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
    std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(level));
    if (!c) return fail("Out of memory");
    std::string out(libdeflate_zlib_compress_bound(c.get(), data.size()), '\0');
    const std::size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
    if (n == 0) return fail("Failed to compress the image data");
    out.resize(n);
    return out;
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
