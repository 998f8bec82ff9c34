#include "thelib/image/image_checks.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "thelib/image/image_limits.h"
#include "thelib/image/png_bytes.h"

namespace project::thelib::image::checks {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | (std::uint32_t(p[2]) << 16); }

bool starts_with(Bytes b, std::string_view sig) {
    return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
}

Status bound(std::uint64_t w, std::uint64_t h) {
    if (within_bound(w, h)) return {};
    return fail(too_large_text(w, h));
}

Status holds(Bytes b, std::uint64_t per_byte, std::uint64_t decoded, std::uint64_t w, std::uint64_t h) {
    if (can_hold(b.size(), per_byte, decoded)) return {};
    return fail(too_large_for_data_text(w, h, b.size()));
}

Status check_png(Bytes b) {
    if (!starts_with(b, "\x89PNG\r\n\x1a\n") || b.size() < 8 + 8 + 13 || std::memcmp(&b[12], "IHDR", 4) != 0) return {};
    const std::uint64_t w = png_bytes::load_be32(&b[16]), h = png_bytes::load_be32(&b[20]);
    const unsigned depth = b[24], colour = b[25];
    TRY(bound(w, h));
    unsigned channels = 0;
    switch (colour) {
        case 0: case 3: channels = 1; break;
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return {};
    }
    const std::uint64_t raw = h * (1 + (w * channels * depth + 7) / 8);
    return holds(b, kPngRawPerByte, raw, w, h);
}

// The offset of the first image descriptor, past the colour table and the
// extensions before it; 0 when there is none.
std::size_t gif_first_frame(Bytes b) {
    std::size_t p = 13;
    if (b[10] & 0x80) p += 3 * (std::size_t(2) << (b[10] & 7));
    while (p < b.size()) {
        if (b[p] == 0x2c) return p;
        if (b[p] != 0x21 || p + 2 > b.size()) return 0;
        p += 2;
        while (p < b.size() && b[p] != 0) p += std::size_t(b[p]) + 1;
        ++p;
    }
    return 0;
}

bool is_gif(Bytes b) { return (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) && b.size() >= 13; }

Status check_jpeg(Bytes b) {
    if (!starts_with(b, "\xff\xd8")) return {};
    for (std::size_t p = 2; p + 4 <= b.size();) {
        // Stray bytes before a marker are skipped, as the decoder skips them.
        if (b[p] != 0xff) {
            ++p;
            continue;
        }
        const std::uint8_t m = b[p + 1];
        if (m == 0xff) {
            ++p;
            continue;
        }
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {
            p += 2;
            continue;
        }
        if (m == 0xd9 || m == 0xda) return {};
        const std::size_t len = png_bytes::load_be16(&b[p + 2]);
        const bool frame = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
        if (frame && len >= 8 && p + 9 <= b.size()) {
            const std::uint64_t h = png_bytes::load_be16(&b[p + 5]), w = png_bytes::load_be16(&b[p + 7]);
            TRY(bound(w, h));
            // Arithmetic coding has no such floor.
            if (m <= 0xc7) TRY(holds(b, kJpegPixelsPerByte, w * h, w, h));
            return {};
        }
        p += 2 + len;
    }
    return {};
}

Status check_webp(Bytes b) {
    if (b.size() < 30 || !starts_with(b, "RIFF") || std::memcmp(&b[8], "WEBP", 4) != 0) return {};
    const std::uint8_t* c = &b[12];
    const std::uint8_t* d = c + 8;
    if (std::memcmp(c, "VP8X", 4) == 0) return bound(std::uint64_t(le24(d + 4)) + 1, std::uint64_t(le24(d + 7)) + 1);
    if (std::memcmp(c, "VP8L", 4) == 0 && d[0] == 0x2f) {
        const std::uint32_t bits = le32(d + 1);
        return bound((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (std::memcmp(c, "VP8 ", 4) == 0 && d[3] == 0x9d && d[4] == 0x01 && d[5] == 0x2a)
        return bound(le16(d + 6) & 0x3fff, le16(d + 8) & 0x3fff);
    return {};
}

// A device-independent bitmap's header at `dib`; `halved` for an icon's,
// whose height counts the mask below the colours. `file` is what holds the
// rows, for the uncompressed layouts.
Status check_dib(Bytes file, std::size_t dib, bool halved) {
    if (dib + 16 > file.size()) return {};
    const std::uint32_t header = le32(&file[dib]);
    std::uint64_t w = 0, h = 0;
    unsigned bpp = 0, compression = 0;
    if (header == 12) {
        w = le16(&file[dib + 4]), h = le16(&file[dib + 6]);
        bpp = le16(&file[dib + 10]);
    } else if (header >= 40 && dib + 20 <= file.size()) {
        const auto sw = static_cast<std::int32_t>(le32(&file[dib + 4]));
        const auto sh = static_cast<std::int32_t>(le32(&file[dib + 8]));
        w = sw < 0 ? -std::int64_t(sw) : sw;
        h = sh < 0 ? -std::int64_t(sh) : sh;
        bpp = le16(&file[dib + 14]);
        compression = le32(&file[dib + 16]);
    } else {
        return {};
    }
    if (halved) h /= 2;
    TRY(bound(w, h));
    // Run-length layouts may leave pixels out; the plain ones store every row.
    if (compression != 0 && compression != 3) return {};
    const std::uint64_t rows = h * (((w * bpp + 31) / 32) * 4);
    return holds(file, 1, rows, w, h);
}

Status check_bmp(Bytes b) {
    if (!starts_with(b, "BM")) return {};
    return check_dib(b, 14, false);
}

Status check_ico(Bytes b) {
    if (b.size() < 6 || le16(&b[0]) != 0 || le16(&b[2]) != 1) return {};
    const std::size_t count = le16(&b[4]);
    for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= b.size(); ++i) {
        const std::uint8_t* e = &b[6 + 16 * i];
        const std::size_t size = le32(e + 8), at = le32(e + 12);
        if (at >= b.size()) continue;
        const Bytes image = b.subspan(at, std::min(size, b.size() - at));
        if (starts_with(image, "\x89PNG")) TRY(check_png(image));
        else TRY(check_dib(b, at, true));
    }
    return {};
}

// Reads a GIF's LZW codes across its sub-blocks.
class CodeReader {
public:
    CodeReader(Bytes b, std::size_t at) : b_(b), p_(at) {}
    // Nothing when the data ends first.
    std::optional<unsigned> next(unsigned bits) {
        while (have_ < bits) {
            if (left_ == 0) {
                if (p_ >= b_.size() || b_[p_] == 0) return std::nullopt;
                left_ = b_[p_++];
            }
            if (p_ >= b_.size()) return std::nullopt;
            acc_ |= std::uint32_t(b_[p_++]) << have_;
            have_ += 8;
            --left_;
        }
        const unsigned code = acc_ & ((1u << bits) - 1);
        acc_ >>= bits;
        have_ -= bits;
        return code;
    }

private:
    Bytes b_;
    std::size_t p_;
    std::size_t left_ = 0;
    std::uint32_t acc_ = 0;
    unsigned have_ = 0;
};

// The declared sizes against the bound and the data ratio, then the first
// frame's LZW codes, walked once: a frame whose codes give fewer pixels than
// it declares fails, as its decoder would pad it.
Status check_gif(Bytes b) {
    if (!is_gif(b)) return {};
    const std::uint64_t w = le16(&b[6]), h = le16(&b[8]);
    TRY(bound(w, h));
    TRY(holds(b, kGifPixelsPerByte, w * h, w, h));
    const std::size_t frame = gif_first_frame(b);
    if (frame == 0 || frame + 10 > b.size()) return {};
    const std::uint64_t fw = le16(&b[frame + 5]), fh = le16(&b[frame + 7]);
    TRY(holds(b, kGifPixelsPerByte, fw * fh, fw, fh));
    const std::uint64_t need = fw * fh;
    std::size_t p = frame + 10;
    if (b[frame + 9] & 0x80) p += 3 * (std::size_t(2) << (b[frame + 9] & 7));
    if (p >= b.size()) return fail("GIF data ends early");
    const unsigned min = b[p];
    // The decoder refuses these itself.
    if (min < 1 || min > 11) return {};
    const unsigned clear = 1u << min, end = clear + 1;
    std::vector<std::uint16_t> length(4096, 1);
    CodeReader codes(b, p + 1);
    unsigned bits = min + 1, next = clear + 2;
    int prev = -1;
    std::uint64_t got = 0;
    while (got < need) {
        const auto code = codes.next(bits);
        if (!code || *code == end) break;
        if (*code == clear) {
            bits = min + 1, next = clear + 2, prev = -1;
            continue;
        }
        if (prev < 0) {
            if (*code >= clear) break;
            got += 1;
            prev = int(*code);
            continue;
        }
        if (*code > next || (*code == next && next >= 4096)) break;
        const unsigned len = *code == next ? length[prev] + 1u : *code < clear ? 1u : length[*code];
        if (next < 4096) {
            length[next] = std::uint16_t(length[prev] + 1);
            if (++next == (1u << bits) && bits < 12) ++bits;
        }
        got += len;
        prev = int(*code);
    }
    if (got < need) return fail("GIF data ends early");
    return {};
}

struct JpegScan {
    jpeg_error_mgr err;
    std::jmp_buf jump;
    bool warned = false;
    bool cut = false;
    std::vector<JSAMPLE> row;
};

std::uint64_t fnv1a(std::uint64_t h, const JSAMPLE* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// The image decoded and folded into one number; nothing when
// the decoder refuses the data or, with `arithmetic_only`, when it is
// Huffman-coded. `blocks` receives the number of 8 x 8 blocks in the frame.
std::optional<std::uint64_t> fold_decoded(Bytes bytes, bool arithmetic_only, std::uint64_t& blocks) {
    JpegScan scan;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&scan.err);
    info.client_data = &scan;
    scan.err.error_exit = [](j_common_ptr c) { std::longjmp(static_cast<JpegScan*>(c->client_data)->jump, 1); };
    scan.err.emit_message = [](j_common_ptr, int) {};
    scan.err.output_message = [](j_common_ptr) {};
    if (setjmp(scan.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (arithmetic_only && !info.arith_code) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += std::uint64_t(info.comp_info[c].width_in_blocks) * info.comp_info[c].height_in_blocks;
    // A sequential scan that decodes differently differs in its DC terms
    // from there on, which an eighth of the size shows; a progressive file's
    // last scan may hold only AC terms.
    if (!info.progressive_mode) info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    scan.row.resize(std::size_t(info.output_width) * info.output_components);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {scan.row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) == 1) hash = fnv1a(hash, scan.row.data(), scan.row.size());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return hash;
}

// Where the entropy-coded data of the last scan ends: at the marker after it
// that is not a restart (before any fill bytes), or at the end of the bytes.
std::size_t last_scan_end(Bytes b) {
    std::size_t p = 2, end = b.size();
    while (p + 4 <= b.size()) {
        if (b[p] != 0xff || b[p + 1] == 0xff) {
            ++p;
            continue;
        }
        const std::uint8_t m = b[p + 1];
        if (m == 0xd9) break;
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {
            p += 2;
            continue;
        }
        p += 2 + png_bytes::load_be16(&b[p + 2]);
        if (m != 0xda) continue;
        auto ends_data = [&](std::size_t at) {
            const std::uint8_t next = b[at + 1];
            return b[at] == 0xff && next != 0 && next != 0xff && (next < 0xd0 || next > 0xd7);
        };
        while (p + 1 < b.size() && !ends_data(p)) ++p;
        if (p + 1 >= b.size()) return b.size();
        end = p;
        while (end > 0 && b[end - 1] == 0xff) --end;
    }
    return std::min(end, b.size());
}

}  // namespace

Status check_jpeg_data(Bytes bytes) {
    std::uint64_t blocks = 0;
    const auto as_is = fold_decoded(bytes, true, blocks);
    if (!as_is) return {};
    // An arithmetic decoder reads zeros past the end of a scan's data, as it
    // must: the encoder leaves out the zero bytes its code ends with. Those are
    // few, a byte for some 100,000 blocks of a flat image (a flat 8000 x 8000
    // one needs about 14), so bytes placed past this many zeros change nothing
    // in a whole file, and change the pixels of a file whose data stops early
    // (the cut half of a 227 x 149 image needs 16 or more).
    const std::size_t end = last_scan_end(bytes);
    const std::size_t zeros = 8 + blocks / 4096;
    std::vector<std::uint8_t> padded(bytes.begin(), bytes.begin() + std::ptrdiff_t(end));
    padded.resize(end + zeros, 0);
    for (const std::uint8_t filler : {0x55, 0xaa, 0x55, 0xaa}) padded.push_back(filler);
    padded.insert(padded.end(), bytes.begin() + std::ptrdiff_t(end), bytes.end());
    std::uint64_t ignored = 0;
    if (fold_decoded(padded, true, ignored) != as_is) return fail("JPEG data ends early");
    return {};
}

Status check_declared(std::string_view ext, Bytes bytes) {
    if (ext == "png") return check_png(bytes);
    if (ext == "gif") return check_gif(bytes);
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return check_jpeg(bytes);
    if (ext == "webp") return check_webp(bytes);
    if (ext == "bmp") return check_bmp(bytes);
    if (ext == "ico") return check_ico(bytes);
    return {};
}

JpegFaults scan_jpeg(Bytes bytes) {
    JpegScan scan;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&scan.err);
    info.client_data = &scan;
    scan.err.error_exit = [](j_common_ptr c) { std::longjmp(static_cast<JpegScan*>(c->client_data)->jump, 1); };
    scan.err.emit_message = [](j_common_ptr c, int level) {
        if (level >= 0) return;
        auto* s = static_cast<JpegScan*>(c->client_data);
        s->warned = true;
        const int code = c->err->msg_code;
        if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) s->cut = true;
    };
    scan.err.output_message = [](j_common_ptr) {};
    if (setjmp(scan.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return scan.cut ? JpegFaults::cut : JpegFaults::broken;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    scan.row.resize(std::size_t(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height && !scan.cut) {
        JSAMPROW rows[1] = {scan.row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    if (!scan.cut) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (scan.cut) return JpegFaults::cut;
    return scan.warned ? JpegFaults::harmless : JpegFaults::none;
}

}  // namespace project::thelib::image::checks
