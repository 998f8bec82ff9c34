/*
 * Parses a PNG file into a `PngImage` with RGBA pixels, colour metadata and the ancillary chunks
 * to keep. The chunks are split first and IHDR is checked. The rest are sorted into image data,
 * palette, the colour-dependent tRNS/bKGD/sBIT/hIST (taken only before the image data) and kept
 * chunks tagged with their place. Once the palette is known, `read_color_chunks` fixes the palette
 * alphas and colour key. The concatenated image data is then inflated to exactly the filtered
 * size. Each pass's rows are unfiltered in order, and `Decoder::place` writes them onto the canvas
 * in parallel. Faults tolerated under `fix_errors`, and chunks dropped as unusable, set
 * `img.repaired`.
 */
#include "thelib/image/png_opt/read.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "thelib/base/parallel.h"
#include "thelib/image/png_bytes.h"
#include "thelib/image/png_opt/chunks.h"
#include "thelib/image/png_unfilter.h"

namespace project::thelib::png_opt {

namespace {

// Grey takes any legal depth, palette up to 8, and the multi-sample types only 8 or 16; any other
// colour type is rejected.
bool valid_depth(std::uint8_t color_type, std::uint8_t depth) {
    switch (color_type) {
    case kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba: return depth == 8 || depth == 16;
    default: return false;
    }
}

Result<Header> parse_header(const Chunk& c) {
    // IHDR's data is exactly 13 bytes: width, height, depth, colour type, compression, filter and
    // interlace.
    if (c.type != "IHDR" || c.data.size() != 13) return fail("Invalid PNG file: no header");
    Header h;
    h.width = image::png_bytes::load_be32(c.data.data());
    h.height = image::png_bytes::load_be32(c.data.data() + 4);
    h.bit_depth = static_cast<std::uint8_t>(c.data[8]);
    h.color_type = static_cast<std::uint8_t>(c.data[9]);
    h.interlace = static_cast<std::uint8_t>(c.data[12]);
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu)
        return fail("Invalid PNG file: bad image size");
    if (!valid_depth(h.color_type, h.bit_depth)) return fail("Invalid PNG file: bad colour type or bit depth");
    if (c.data[10] != 0 || c.data[11] != 0 || h.interlace > 1) return fail("Invalid PNG file: unknown method");
    // The product is taken in 64 bits, so two sizes of up to 2^31 - 1 cannot overflow before the
    // limit check.
    if (std::uint64_t{h.width} * h.height > kMaxPixels) return fail(too_large_text(h.width, h.height));
    return h;
}

// The passes of Adam7 (x0, y0, dx, dy), or the one pass of a plain image.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7{{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

std::uint32_t pass_extent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    // Counts the positions start, start + step, … below size; size 10, start 4, step 8 gives (10 -
    // 4 + 7) / 8 = 1. It is zero when the pass starts past the edge.
    return size > start ? (size - start + step - 1) / step : 0;
}

std::vector<Pass> passes_of(const Header& h) {
    if (h.interlace) return {kAdam7.begin(), kAdam7.end()};
    return {{0, 0, 1, 1}};
}

// Inflates exactly `expected` bytes; what follows them (or a bad Adler-32) is
// tolerated with fix_errors, and then `repaired` is set.
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// libdeflate is tried first, with an output buffer of exactly `expected` bytes. Any failure of
// that attempt, including a stream of the wrong length, falls through to the zlib loop below.
Result<std::string> inflate_exact(const std::string& idat, std::uint64_t expected, bool fix_errors, bool& repaired) {
    // A whole, sound stream of the expected length takes the fast inflater; any
    // other is left to zlib, which knows how far it got.
    {
        std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
        std::string out;
        out.resize(static_cast<std::size_t>(expected));
        std::size_t n = 0;
        if (d && libdeflate_zlib_decompress(d.get(), idat.data(), idat.size(), out.data(), out.size(), &n) ==
                     LIBDEFLATE_SUCCESS &&
            n == expected)
            return out;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return fail("Out of memory");
    std::string out;
    out.resize(static_cast<std::size_t>(expected));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(idat.data()));
    std::size_t in_left = idat.size();
    std::size_t produced = 0;
    int rc = Z_OK;
    while (produced < expected) {
        // uInt is 32 bits wide, so input and output are fed in slices of at most 2^30 bytes.
        const uInt in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        const uInt out_chunk = static_cast<uInt>(std::min<std::uint64_t>(expected - produced, 1u << 30));
        z.avail_in = in_chunk;
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = out_chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        // Input consumed is the slice minus what zlib left unread; output likewise.
        in_left -= in_chunk - z.avail_in;
        produced += out_chunk - z.avail_out;
        // The loop stops at the stream's end or on a real error. Z_BUF_ERROR means only that no
        // progress was possible.
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
        // No progress and no input left means the data was cut short.
        if (rc == Z_BUF_ERROR && in_left == 0) break;
    }
    // All bytes came out but the stream has not ended. A one-byte buffer with Z_FINISH must return
    // Z_STREAM_END, which also verifies the Adler-32. Any further pixel data or a bad checksum
    // becomes Z_DATA_ERROR.
    if (produced == expected && rc == Z_OK && !fix_errors) {
        // The stream must end here, with its checksum.
        unsigned char extra;
        z.next_out = &extra;
        z.avail_out = 1;
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        rc = inflate(&z, Z_FINISH);
        if (rc != Z_STREAM_END) rc = Z_DATA_ERROR;
    }
    inflateEnd(&z);
    // Too little data fails even under `fix_errors`, since rows would be missing.
    if (produced < expected) return fail(rc == Z_DATA_ERROR ? "Invalid PNG file: corrupt image data" : "Invalid PNG file: image data cut short");
    if (!fix_errors && rc != Z_STREAM_END) return fail("Invalid PNG file: corrupt image data");
    // Any stream accepted through the zlib path counts as repaired.
    repaired = true;
    return out;
}

// Pixels placed on the canvas by one piece of work at least.
constexpr std::size_t kPlaceGrain = 1u << 16;

// The widening factor of a grey sample of a low bit depth to 8 bits.
unsigned grey_scale(std::uint8_t depth) { return depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1; }

// `Decoder` holds references to the header, palette and canvas. Each `place` call writes only the
// pixels of its own row, so different rows can be placed side by side.
struct Decoder {
    const Header& h;
    const std::vector<Rgba>& palette;
    bool has_key = false;
    std::array<std::uint16_t, 3> key{};  // grey in [0], or r, g, b
    Canvas& canvas;

    // `index` counts samples, not pixels. Sub-byte samples are packed from the high bit down; at
    // depth 2, index 5 is bit 10, so byte 1 shifted by 8 - 2 - 2 = 4.
    unsigned sample(const std::uint8_t* row, std::size_t index) const {
        switch (h.bit_depth) {
        case 16: return unsigned{row[index * 2]} << 8 | row[index * 2 + 1];
        case 8: return row[index];
        default: {
            const std::size_t bit = index * h.bit_depth;
            const unsigned shift = 8 - h.bit_depth - static_cast<unsigned>(bit % 8);
            return (row[bit / 8] >> shift) & ((1u << h.bit_depth) - 1);
        }
        }
    }

    // Writes one row of a pass into the canvas; false on a palette index out of range.
    bool place(const std::uint8_t* row, std::uint32_t y, std::uint32_t x0, std::uint32_t dx, std::uint32_t count) {
        const unsigned ch = channels_of(h.color_type);
        const unsigned max = h.bit_depth == 16 ? 0xffff : 0xff;
        for (std::uint32_t i = 0; i < count; ++i) {
            Rgba c;
            // s is the row's first sample of pixel i.
            const std::size_t s = std::size_t{i} * ch;
            switch (h.color_type) {
            case kGrey: {
                const unsigned v = sample(row, s);
                c.r = c.g = c.b = static_cast<std::uint16_t>(v * grey_scale(h.bit_depth));
                // The key is compared with the raw sample before widening, as tRNS stores it.
                c.a = static_cast<std::uint16_t>(has_key && v == key[0] ? 0 : max);
                break;
            }
            case kRgb:
                c.r = static_cast<std::uint16_t>(sample(row, s));
                c.g = static_cast<std::uint16_t>(sample(row, s + 1));
                c.b = static_cast<std::uint16_t>(sample(row, s + 2));
                c.a = static_cast<std::uint16_t>(has_key && c.r == key[0] && c.g == key[1] && c.b == key[2] ? 0 : max);
                break;
            case kPalette: {
                const unsigned v = sample(row, s);
                if (v >= palette.size()) return false;
                // Palette images are at most 8 bits deep, so their 8-bit entries fit the narrow
                // canvas.
                c = palette[v];
                break;
            }
            case kGreyAlpha:
                c.r = c.g = c.b = static_cast<std::uint16_t>(sample(row, s));
                c.a = static_cast<std::uint16_t>(sample(row, s + 1));
                break;
            default:
                c.r = static_cast<std::uint16_t>(sample(row, s));
                c.g = static_cast<std::uint16_t>(sample(row, s + 1));
                c.b = static_cast<std::uint16_t>(sample(row, s + 2));
                c.a = static_cast<std::uint16_t>(sample(row, s + 3));
                break;
            }
            // Pass pixel i lands at column x0 + i × dx of canvas row y, four samples each.
            const std::size_t at = (std::size_t{y} * canvas.width + x0 + std::size_t{i} * dx) * 4;
            if (canvas.wide) {
                canvas.px16[at] = c.r, canvas.px16[at + 1] = c.g, canvas.px16[at + 2] = c.b, canvas.px16[at + 3] = c.a;
            } else {
                canvas.px8[at] = static_cast<std::uint8_t>(c.r), canvas.px8[at + 1] = static_cast<std::uint8_t>(c.g);
                canvas.px8[at + 2] = static_cast<std::uint8_t>(c.b), canvas.px8[at + 3] = static_cast<std::uint8_t>(c.a);
            }
        }
        return true;
    }
};

// Whether decoders take a tRNS of this size at this place: a palette's comes
// after the PLTE and holds no more alphas than colours.
bool transparency_fits(const Header& h, const std::string& trns, bool has_plte, std::size_t colours) {
    switch (h.color_type) {
    // Grey takes one 16-bit key and RGB three. Types with an alpha channel never take a tRNS.
    case kGrey: return trns.size() == 2;
    case kRgb: return trns.size() == 6;
    // Both the alpha count check and the PLTE-before-tRNS order guard the indexing in
    // `read_color_chunks`.
    case kPalette: return has_plte && !trns.empty() && trns.size() <= colours;
    default: return false;
    }
}

// Reads the colour-dependent chunks once the palette is known.
void read_color_chunks(PngImage& img, const std::string& trns, const std::string& bkgd, const std::string& sbit,
                       const std::string& hist, Decoder& dec, bool has_trns, bool has_bkgd, bool has_sbit, bool has_hist) {
    const Header& h = img.header;
    // mask covers the sample range; depth 4 gives 15, depth 16 gives 0xffff.
    const unsigned mask = h.bit_depth == 16 ? 0xffff : (1u << h.bit_depth) - 1;
    if (has_trns && h.color_type == kPalette) {
        // tRNS may be shorter than the palette; entries past it keep their opaque 0xff.
        for (std::size_t i = 0; i < trns.size(); ++i) img.palette[i].a = static_cast<unsigned char>(trns[i]);
    } else if (has_trns) {
        // A key with bits above the bit depth matches no sample: it is not masked.
        dec.has_key = true;
        for (std::size_t i = 0; i < trns.size() / 2; ++i) {
            dec.key[i] = image::png_bytes::load_be16(trns.data() + 2 * i);
            // One out-of-range component disables the whole key, and the dropped tRNS marks the
            // image repaired.
            if (dec.key[i] > mask) dec.has_key = false;
        }
        if (!dec.has_key) img.repaired = true;
    }
    const std::uint16_t opaque = h.bit_depth == 16 ? 0xffff : 0xff;
    if (has_bkgd) {
        // A background index outside the palette is ignored. The alpha is set opaque because a
        // palette entry may carry a tRNS alpha.
        if (h.color_type == kPalette && bkgd.size() == 1) {
            const auto i = static_cast<unsigned char>(bkgd[0]);
            if (i < img.palette.size()) {
                img.has_background = true;
                img.background = img.palette[i];
                img.background.a = 0xff;
            }
        } else if ((h.color_type == kGrey || h.color_type == kGreyAlpha) && bkgd.size() == 2) {
            // The grey background is masked and widened like a sample; at depth 1, value 1 becomes
            // 255.
            const unsigned v = image::png_bytes::load_be16(bkgd.data()) & mask;
            img.has_background = true;
            img.background.r = img.background.g = img.background.b =
                static_cast<std::uint16_t>(v * (h.bit_depth < 8 ? grey_scale(h.bit_depth) : 1));
            img.background.a = opaque;
        } else if ((h.color_type == kRgb || h.color_type == kRgba) && bkgd.size() == 6) {
            img.has_background = true;
            // RGB depths are 8 or 16, so the masked values need no widening.
            img.background = {static_cast<std::uint16_t>(image::png_bytes::load_be16(bkgd.data()) & mask),
                              static_cast<std::uint16_t>(image::png_bytes::load_be16(bkgd.data() + 2) & mask),
                              static_cast<std::uint16_t>(image::png_bytes::load_be16(bkgd.data() + 4) & mask), opaque};
        }
    }
    if (has_sbit) {
        const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(sbit[i]); };
        std::vector<std::uint8_t> s;
        switch (h.color_type) {
        // Grey's single value is repeated for r, g and b. An alpha of 0 records that the type has
        // no alpha.
        case kGrey: if (sbit.size() == 1) s = {b(0), b(0), b(0), 0}; break;
        case kRgb:
        case kPalette: if (sbit.size() == 3) s = {b(0), b(1), b(2), 0}; break;
        case kGreyAlpha: if (sbit.size() == 2) s = {b(0), b(0), b(0), b(1)}; break;
        case kRgba: if (sbit.size() == 4) s = {b(0), b(1), b(2), b(3)}; break;
        }
        // A palette's sBIT describes its 8-bit entries, so the bound is 8, not the index depth.
        const unsigned limit = h.color_type == kPalette ? 8 : h.bit_depth;
        bool valid = !s.empty();
        for (std::size_t i = 0; valid && i < 4; ++i)
            if ((i < 3 || s[3] != 0) && (s[i] == 0 || s[i] > limit)) valid = false;
        if (valid) img.significant_bits = s;
    }
    // hIST is taken only with two bytes for each palette entry.
    if (has_hist && h.color_type == kPalette && hist.size() == img.palette.size() * 2) {
        for (std::size_t i = 0; i < img.palette.size(); ++i) img.histogram.push_back(image::png_bytes::load_be16(hist.data() + 2 * i));
    }
}

}  // namespace

unsigned channels_of(std::uint8_t color_type) {
    switch (color_type) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
    }
}

std::size_t row_bytes(std::uint32_t width, std::uint8_t color_type, std::uint8_t bit_depth) {
    // Bits are rounded up to whole bytes; width 3 at grey depth 2 gives 6 bits, so 1 byte.
    return (std::size_t{width} * channels_of(color_type) * bit_depth + 7) / 8;
}

std::uint64_t filtered_size(const Header& h) {
    std::uint64_t size = 0;
    for (const Pass& p : passes_of(h)) {
        const std::uint32_t pw = pass_extent(h.width, p.x0, p.dx), ph = pass_extent(h.height, p.y0, p.dy);
        // Each row adds one filter-type byte. Passes with no pixels, as in very small interlaced
        // images, add no rows at all.
        if (pw && ph) size += std::uint64_t{ph} * (1 + row_bytes(pw, h.color_type, h.bit_depth));
    }
    return size;
}

Status check_data_size(const Header& h, std::uint64_t data) {
    // Called before any image-sized buffer is allocated, so a tiny IDAT declaring a huge image
    // fails early.
    if (image::can_hold(data, image::kPngRawPerByte, filtered_size(h))) return {};
    return fail(image::too_large_for_data_text(h.width, h.height, data));
}

Result<PngImage> read_png(std::string_view file, bool fix_errors) {
    PngImage img;
    auto chunks = read_chunks(file, fix_errors, &img.repaired);
    if (!chunks) return fail(chunks.error());
    if (chunks->empty()) return fail("Invalid PNG file: no header");
    auto header = parse_header(chunks->front());
    if (!header) return fail(header.error());
    img.header = *header;
    const Header& h = img.header;
    std::string idat, trns, bkgd, sbit, hist;
    bool has_plte = false, has_trns = false, has_bkgd = false, has_sbit = false, has_hist = false, in_idat = false;
    bool idat_done = false;
    // Index 0 is the IHDR already parsed.
    for (std::size_t i = 1; i < chunks->size(); ++i) {
        Chunk& c = (*chunks)[i];
        if (c.type == "IDAT") {
            // IDAT chunks must be contiguous. Under `fix_errors` later ones are still appended in
            // order.
            if (idat_done && !fix_errors) return fail("Invalid PNG file: image data split by other chunks");
            if (idat_done) img.repaired = true;
            idat += c.data;
            in_idat = true;
            continue;
        }
        // The first chunk of any other type after image data ends the image data.
        if (in_idat) idat_done = true;
        if (c.type == "PLTE") {
            // Only the first PLTE before the image data counts; others are skipped and not kept.
            if (has_plte || idat_done) continue;
            has_plte = true;
            if (h.color_type == kPalette) {
                // A palette holds 1 to 256 colours of three bytes each.
                if (c.data.empty() || c.data.size() % 3 != 0 || c.data.size() > 768)
                    return fail("Invalid PNG file: bad palette");
                for (std::size_t p = 0; p < c.data.size(); p += 3)
                    img.palette.push_back({static_cast<unsigned char>(c.data[p]), static_cast<unsigned char>(c.data[p + 1]),
                                           static_cast<unsigned char>(c.data[p + 2]), 0xff});
            } else if (h.color_type != kGrey && h.color_type != kGreyAlpha) {
                // A grey image's PLTE is dropped, as grey cannot use a palette.
                img.suggested_palette = std::move(c.data);
            }
            continue;
        }
        if (c.type == "IHDR") continue;
        // An uppercase first letter marks a critical chunk, which cannot be kept without
        // understanding it.
        if (c.type[0] >= 'A' && c.type[0] <= 'Z') return fail("Invalid PNG file: unknown critical chunk " + c.type);
        // Chunks that describe the pixels' form are rewritten to match the output.
        // An empty bKGD or hIST describes nothing and is kept as it stood.
        if (!idat_done && !in_idat) {
            if (c.type == "tRNS") {
                // Decoders take the first tRNS of the right form and ignore the others.
                if (!has_trns && transparency_fits(h, c.data, has_plte, img.palette.size())) {
                    trns = std::move(c.data);
                    has_trns = true;
                } else {
                    img.repaired = true;
                }
                continue;
            }
            if (c.type == "bKGD" && !c.data.empty()) { bkgd = std::move(c.data); has_bkgd = true; continue; }
            if (c.type == "sBIT") { sbit = std::move(c.data); has_sbit = true; continue; }
            if (c.type == "hIST" && !c.data.empty()) { hist = std::move(c.data); has_hist = true; continue; }
        }
        if (c.type == "iCCP") img.color_profile = true;
        if (c.type == "acTL") img.animated = true;
        // A chunk's place is recorded relative to PLTE and IDAT, so that order can be restored on
        // writing.
        const Place place = in_idat ? Place::after_idat : has_plte ? Place::before_idat : Place::before_plte;
        img.chunks.push_back({std::move(c), place});
    }
    if (h.color_type == kPalette && img.palette.empty()) return fail("Invalid PNG file: no palette");
    // A histogram of a colour image's suggested palette stays with that palette.
    if (has_hist && h.color_type != kPalette && !img.suggested_palette.empty() &&
        hist.size() == img.suggested_palette.size() / 3 * 2)
        img.chunks.push_back({{"hIST", hist}, Place::before_idat});

    Canvas& canvas = img.canvas;
    canvas.width = h.width;
    canvas.height = h.height;
    canvas.wide = h.bit_depth == 16;
    Decoder dec{h, img.palette, false, {}, canvas};
    // Must run before placing pixels: the palette alphas and colour key decide each pixel's alpha.
    read_color_chunks(img, trns, bkgd, sbit, hist, dec, has_trns, has_bkgd, has_sbit, has_hist);

    // Before any buffer of the image's size: a few bytes may declare gigabytes.
    TRY(check_data_size(h, idat.size()));
    const std::vector<Pass> passes = passes_of(h);
    const std::uint64_t expected = filtered_size(h);
    auto raw = inflate_exact(idat, expected, fix_errors, img.repaired);
    if (!raw) return fail(raw.error());
    // The compressed data is freed before the canvas is allocated, lowering peak memory.
    idat.clear();
    idat.shrink_to_fit();

    const std::size_t pixels = std::size_t{h.width} * h.height * 4;
    if (canvas.wide) canvas.px16.resize(pixels);
    else canvas.px8.resize(pixels);
    // Filters work on whole bytes, so sub-byte depths use 1; 16-bit RGBA gives 8.
    const std::size_t bpp = std::max<std::size_t>(1, channels_of(h.color_type) * h.bit_depth / 8);
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(raw->data());
    // The zero row stands above the first row of every pass, being as wide as the widest.
    std::vector<std::uint8_t> zeros(row_bytes(h.width, h.color_type, h.bit_depth), 0);
    for (const Pass& p : passes) {
        const std::uint32_t pw = pass_extent(h.width, p.x0, p.dx), ph = pass_extent(h.height, p.y0, p.dy);
        if (!pw || !ph) continue;
        const std::size_t n = row_bytes(pw, h.color_type, h.bit_depth);
        // Unfiltering goes row after row; the rows then fill pixels of their
        // own, side by side. A bad index in a row above a bad filter type is
        // the fault reported.
        std::uint8_t* first = data;
        const std::uint8_t* prev = zeros.data();
        std::uint32_t sound = 0;
        // Rows are unfiltered in place, each against the one before it, stopping at the first
        // unknown filter type. Rows before it are still placed.
        for (; sound < ph && image::unfilter_row(data[0], data + 1, prev, n, bpp); ++sound) {
            prev = data + 1;
            data += 1 + n;
        }
        std::atomic<bool> bad_index{false};
        // Rows are grouped so each task places about kPlaceGrain pixels; a pass width of 1000
        // gives 65 rows per task.
        parallel::for_ranges(sound, std::max<std::size_t>(1, kPlaceGrain / pw), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r)
                if (!dec.place(first + r * (1 + n) + 1, static_cast<std::uint32_t>(p.y0 + r * p.dy), p.x0, p.dx, pw))
                    bad_index = true;
        });
        if (bad_index) return fail("Invalid PNG file: palette index out of range");
        if (sound < ph) return fail("Invalid PNG file: bad filter type");
    }
    return img;
}


}  // namespace project::thelib::png_opt
