// QOI and TGA decoders: small formats the image library does not read.
#include <array>
#include <cstring>
#include <algorithm>

#include "thelib/image/image.h"
#include "thelib/image/png_bytes.h"

namespace project::thelib::image {

namespace {

// Reads a little-endian 16-bit value; the TGA header fields and 15- or 16-bit pixels are stored
// this way.
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

Result<Image> decode_qoi(std::span<const std::uint8_t> data) {
    constexpr std::size_t kHeader = 14;
    static constexpr std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    // Needs at least the 14-byte header plus the 8-byte end marker before the magic bytes are
    // compared.
    if (data.size() < kHeader + sizeof kEnd || std::memcmp(data.data(), "qoif", 4) != 0) return fail("Not a QOI file");
    const std::uint32_t w = png_bytes::load_be32(&data[4]), h = png_bytes::load_be32(&data[8]);
    const std::uint8_t channels = data[12], colorspace = data[13];
    if (w == 0 || h == 0 || (channels != 3 && channels != 4) || colorspace > 1) return fail("Invalid QOI header");
    TRY(check_size(w, h));
    const std::uint64_t pixels = std::uint64_t(w) * h;
    // A chunk of at least one byte yields at most 62 pixels.
    if (pixels > std::uint64_t(data.size()) * 62) return fail("QOI image is larger than its data");
    // The stream ends with its marker; a file cut short does not.
    if (std::memcmp(data.data() + data.size() - sizeof kEnd, kEnd, sizeof kEnd) != 0) return fail("QOI data ends early");

    Image out(w, h);
    // The 64 recently seen pixels, slotted by the hash taken after each chunk; it starts all zero
    // and px starts as opaque black.
    std::array<std::array<std::uint8_t, 4>, 64> index{};
    std::array<std::uint8_t, 4> px{0, 0, 0, 255};
    const std::size_t chunks_end = data.size() - sizeof kEnd;
    std::size_t p = kHeader;
    std::uint32_t run = 0;
    for (std::uint64_t i = 0; i < pixels; ++i) {
        // A run chunk emits the current pixel in its own iteration and leaves `run` further
        // copies, which are emitted here without reading data.
        if (run > 0) {
            --run;
        } else {
            if (p >= chunks_end) return fail("QOI data ends early");
            const std::uint8_t b = data[p++];
            auto need = [&](std::size_t n) { return p + n <= chunks_end; };
            // Tags 0xfe and 0xff are tested before the two-bit tags because both also start with
            // bits 11 and would otherwise read as runs.
            if (b == 0xfe) {
                if (!need(3)) return fail("QOI data ends early");
                px[0] = data[p], px[1] = data[p + 1], px[2] = data[p + 2];
                p += 3;
            } else if (b == 0xff) {
                if (!need(4)) return fail("QOI data ends early");
                px = {data[p], data[p + 1], data[p + 2], data[p + 3]};
                p += 4;
            } else if ((b & 0xc0) == 0x00) {
                px = index[b];
            } else if ((b & 0xc0) == 0x40) {
                px[0] = std::uint8_t(px[0] + ((b >> 4) & 3) - 2);
                px[1] = std::uint8_t(px[1] + ((b >> 2) & 3) - 2);
                px[2] = std::uint8_t(px[2] + (b & 3) - 2);
            } else if ((b & 0xc0) == 0x80) {
                if (!need(1)) return fail("QOI data ends early");
                // Green moves by the six-bit value minus 32; red and blue move by that amount plus
                // their nibble of the second byte minus 8.
                const int dg = (b & 0x3f) - 32;
                const std::uint8_t b2 = data[p++];
                px[0] = std::uint8_t(px[0] + dg - 8 + ((b2 >> 4) & 0x0f));
                px[1] = std::uint8_t(px[1] + dg);
                px[2] = std::uint8_t(px[2] + dg - 8 + (b2 & 0x0f));
            } else {
                // The low six bits count the extra copies; 0x3e and 0x3f never arrive here because
                // those bytes are the 0xfe and 0xff tags.
                run = b & 0x3f;
            }
            index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
        }
        std::memcpy(&out.rgba[i * 4], px.data(), 4);
    }
    // With three channels, any alpha taken from 0xff chunks is overwritten, so every pixel comes
    // out opaque.
    if (channels == 3)
        for (std::uint64_t i = 0; i < pixels; ++i) out.rgba[i * 4 + 3] = 255;
    return out;
}

Result<Image> decode_tga(std::span<const std::uint8_t> data) {
    constexpr std::size_t kHeader = 18;
    if (data.size() < kHeader) return fail("Not a TGA file: the header is incomplete");
    const std::uint8_t id_length = data[0], map_type = data[1], type = data[2];
    const std::uint16_t map_first = le16(&data[3]), map_length = le16(&data[5]);
    const std::uint8_t map_bits = data[7];
    const std::uint16_t w = le16(&data[12]), h = le16(&data[14]);
    const std::uint8_t depth = data[16], descriptor = data[17];
    // Bit 3 of the type marks run-length data, and the rest selects colour-mapped (1), true-colour
    // (2) or grey (3); the check below refuses any other bit.
    const std::uint8_t base_type = type & ~8;
    const bool rle = (type & 8) != 0;
    const int alpha_bits = descriptor & 0x0f;

    if (map_type > 1 || (base_type != 1 && base_type != 2 && base_type != 3) || (type & ~0x0b) != 0)
        return fail("Not a TGA file: unknown image type");
    if (w == 0 || h == 0) return fail("TGA image has no pixels");
    const bool mapped = base_type == 1;
    if (mapped && (map_type != 1 || depth != 8)) return fail("Unsupported TGA colour map");
    if (base_type == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return fail("Unsupported TGA pixel depth");
    if (base_type == 3 && depth != 8) return fail("Unsupported TGA pixel depth");
    TRY(check_size(w, h));

    // One pixel value of `bits` to RGBA.
    auto decode_value = [alpha_bits](const std::uint8_t* p, int bits, std::uint8_t* q) {
        switch (bits) {
            case 15:
            case 16: {
                const std::uint16_t v = le16(p);
                // Widens a five-bit channel by repeating its top bits below it: 31 gives 255 and
                // 16 gives 132.
                auto five = [](int c) { return std::uint8_t((c << 3) | (c >> 2)); };
                q[0] = five((v >> 10) & 31), q[1] = five((v >> 5) & 31), q[2] = five(v & 31);
                // Bit 15 acts as alpha only for 16-bit values with alpha bits declared in the
                // descriptor; a clear bit makes the pixel transparent.
                q[3] = (bits == 16 && alpha_bits > 0 && !(v & 0x8000)) ? 0 : 255;
                break;
            }
            case 24:
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
                break;
            case 32:
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = alpha_bits > 0 ? p[3] : 255;
                break;
        }
    };

    std::size_t p = kHeader + id_length;
    std::vector<std::array<std::uint8_t, 4>> palette;
    if (map_type == 1) {
        if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return fail("Unsupported TGA colour map");
        const std::size_t entry = (map_bits + 7) / 8;
        if (p + entry * map_length > data.size()) return fail("TGA data ends early");
        // Slots below map_first stay opaque black and entries fill slots from map_first on, so a
        // pixel index is valid up to map_first + map_length - 1.
        palette.resize(std::size_t(map_first) + map_length, {0, 0, 0, 255});
        for (std::size_t i = 0; i < map_length; ++i) decode_value(&data[p + i * entry], map_bits, palette[map_first + i].data());
        p += entry * map_length;
    }

    const std::size_t bpp = (depth + 7) / 8;
    // Each stored value gives one pixel, or up to 128 after a run-length byte.
    const std::size_t left = data.size() - std::min(p, data.size());
    // An RLE packet needs a head byte and one value and yields at most 128 pixels. With 10 bytes
    // left at 3 bytes per pixel, at most (10 / 4 + 1) * 128 = 384 pixels can come, which is
    // checked before `flat` is allocated.
    const std::uint64_t most = rle ? std::uint64_t(left / (1 + bpp) + 1) * 128 : left / bpp;
    if (std::uint64_t(w) * h > most) return fail("TGA data ends early");
    auto pixel = [&](const std::uint8_t* src, std::uint8_t* q) -> bool {
        if (mapped) {
            if (src[0] >= palette.size()) return false;
            std::memcpy(q, palette[src[0]].data(), 4);
        } else if (base_type == 3) {
            q[0] = q[1] = q[2] = src[0], q[3] = 255;
        } else {
            decode_value(src, depth, q);
        }
        return true;
    };

    // Pixels in file order first, then placed by the origin bits.
    const std::size_t count = std::size_t(w) * h;
    std::vector<std::uint8_t> flat(count * 4);
    std::size_t i = 0;
    while (i < count) {
        std::size_t n = 1;
        bool repeat = false;
        if (rle) {
            if (p >= data.size()) return fail("TGA data ends early");
            const std::uint8_t head = data[p++];
            // The head's low seven bits plus one give the packet length, cut to the pixels still
            // owed; with the high bit set, one value is read and then copied.
            n = std::min<std::size_t>((head & 0x7f) + 1, count - i);
            repeat = (head & 0x80) != 0;
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (!repeat || k == 0) {
                if (p + bpp > data.size()) return fail("TGA data ends early");
                if (!pixel(&data[p], &flat[(i + k) * 4])) return fail("TGA colour index outside the colour map");
                p += bpp;
            } else {
                std::memcpy(&flat[(i + k) * 4], &flat[i * 4], 4);
            }
        }
        i += n;
    }

    Image out(w, h);
    const bool right_to_left = descriptor & 0x10, top_down = descriptor & 0x20;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Without bit 0x20 the rows are stored bottom-up, so with h = 2 file row 0 lands on output
        // row 1; bit 0x10 mirrors the columns the same way.
        const std::uint32_t ty = top_down ? y : h - 1 - y;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t tx = right_to_left ? w - 1 - x : x;
            std::memcpy(out.at(tx, ty), &flat[(std::size_t(y) * w + x) * 4], 4);
        }
    }
    return out;
}

}  // namespace project::thelib::image
