// One pass over the chunks, one inflate into a buffer of the exact size, rows
// unfiltered in place and spread into RGBA; or, for an image that is to be
// shrunk, unfiltered while the shrink takes them. Anything this reader does
// not take, or any doubt about the file, leaves the file to the image library.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <libdeflate.h>

#include "thelib/base/parallel.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/png_opt/read.h"
#include "thelib/image/image.h"
#include "thelib/image/png_bytes.h"
#include "thelib/image/png_read.h"
#include "thelib/image/png_unfilter.h"
#include "thelib/image/resize.h"
#include "thelib/image/trace_buffers.h"

namespace project::thelib::image {

namespace {

// Rows unfiltered between two wake-ups of the shrink.
constexpr std::uint32_t kRowsPublished = 16;

// The library's PNG decoder refuses wider or taller images by default.
constexpr std::uint32_t kMaxSide = 1'000'000;

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A plain PNG's rows after the inflate, each a filter byte and row_len bytes,
// at `raw` within `pixels`.
struct Inflated {
    std::uint32_t width = 0, height = 0;
    unsigned channels = 0;
    std::size_t row_len = 0;
    std::vector<std::uint8_t> pixels;
    unsigned char* raw = nullptr;
    // Whether `pixels` has room for the RGBA image, spread from its head.
    bool spread_in_place = false;

    unsigned char* row(std::uint32_t y) const { return raw + std::size_t(y) * (row_len + 1); }
};

// One row of `channels` samples a pixel, spread into RGBA.
void spread(const unsigned char* p, std::uint8_t* q, std::uint32_t width, unsigned channels) {
    switch (channels) {
        case 1:
            for (std::uint32_t x = 0; x < width; ++x, p += 1, q += 4) q[0] = q[1] = q[2] = p[0], q[3] = 255;
            break;
        case 2:
            for (std::uint32_t x = 0; x < width; ++x, p += 2, q += 4) q[0] = q[1] = q[2] = p[0], q[3] = p[1];
            break;
        case 3:
            for (std::uint32_t x = 0; x < width; ++x, p += 3, q += 4) q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
            break;
        default:
            std::memmove(q, p, std::size_t(width) * 4);
    }
}

// The file's bytes in a buffer taken for the purpose; nothing when it cannot
// be read whole.
std::optional<std::vector<unsigned char>> read_whole(const std::string& path) {
    auto fd = file_io::open_regular_read(path);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || st.st_size <= 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(st.st_size);
    // One byte more than the file holds tells a file that grew meanwhile.
    std::vector<unsigned char> file = take_bytes(size + 1);
    file.resize(size + 1);
    auto got = file_io::read_up_to(fd->get(), reinterpret_cast<char*>(file.data()), size + 1);
    if (!got || *got != size) {
        give_bytes(std::move(file));
        return std::nullopt;
    }
    file.resize(size);
    return file;
}

// Inflates the image data of the file's bytes. When fit keeps the image's size
// the buffer also has room for the RGBA image; otherwise only the rows are kept.
// Nothing for a file this reader does not take; a failure for one, whatever its
// kind of PNG, that declares more pixels than the bound or its data can hold.
Result<std::optional<Inflated>> inflate_plain_png(std::span<const std::uint8_t> file, Size (*fit)(Size)) {
    const std::size_t size = file.size();
    const unsigned char* const data = file.data();
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return std::nullopt;

    std::uint32_t width = 0, height = 0;
    unsigned channels = 0;
    png_opt::Header header;
    std::vector<std::pair<std::size_t, std::size_t>> idat;  // offset and length of each IDAT body
    bool idat_ended = false, ended = false, palette = false;
    // Whether this reader takes the file; the walk goes on for the size check.
    bool plain = true;
    for (std::size_t pos = 8; !ended;) {
        if (size - pos < 12) return std::nullopt;
        const std::uint32_t len = png_bytes::load_be32(data + pos);
        if (len > 0x7fffffffu || size - pos - 12 < len) return std::nullopt;
        const unsigned char* type = data + pos + 4;
        const std::size_t body_at = pos + 8;
        const unsigned char* body = type + 4;
        for (int i = 0; i < 4; ++i)
            if (!is_letter(type[i])) return std::nullopt;
        if (libdeflate_crc32(0, type, std::size_t(len) + 4) != png_bytes::load_be32(body + len)) plain = false;
        const std::string_view name(reinterpret_cast<const char*>(type), 4);
        const bool first = pos == 8;
        pos += std::size_t(len) + 12;
        if (first != (name == "IHDR")) return std::nullopt;
        if (!idat.empty() && name != "IDAT") idat_ended = true;
        if (name == "IHDR") {
            if (len != 13) return std::nullopt;
            width = png_bytes::load_be32(body), height = png_bytes::load_be32(body + 4);
            const unsigned depth = body[8], colour = body[9];
            if (body[10] != 0 || body[11] != 0 || body[12] > 1) return std::nullopt;
            switch (colour) {
                case 0: channels = 1; break;
                case 2: channels = 3; break;
                case 3: channels = 1; break;
                case 4: channels = 2; break;
                case 6: channels = 4; break;
                default: return std::nullopt;
            }
            if (depth == 0 || depth > 16 || (depth & (depth - 1)) != 0) return std::nullopt;
            if (depth != 8 || colour == 3 || body[12] != 0) plain = false;
            header = {width, height, static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour), body[12]};
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
            TRY(check_size(width, height));
        } else if (name == "IDAT") {
            if (idat_ended) return std::nullopt;
            idat.emplace_back(body_at, len);
        } else if (name == "IEND") {
            if (len != 0 || pos != size) return std::nullopt;
            ended = true;
        } else if (name == "PLTE") {
            // A suggested palette for true colour; grey images may not have one.
            if (header.color_type == 3) continue;
            if (channels < 3 || !idat.empty() || palette) return std::nullopt;
            palette = true;
        } else if (name == "tRNS") {
            plain = false;  // transparency adds alpha
        } else if ((type[0] & 0x20) == 0) {
            return std::nullopt;  // an unknown critical chunk
        }
    }
    if (idat.empty()) return std::nullopt;
    std::uint64_t data_size = 0;
    for (const auto& chunk : idat) data_size += chunk.second;
    // Before any buffer of the image's size: a few bytes may declare gigabytes.
    TRY(png_opt::check_data_size(header, data_size));
    if (!plain) return std::nullopt;

    // The bodies of several IDAT chunks are copied together into one stream;
    // the file's bytes stay as they are for the library's path.
    const unsigned char* stream = data + idat[0].first;
    std::size_t stream_size = idat[0].second;
    std::vector<unsigned char> joined;
    if (idat.size() > 1) {
        stream_size = 0;
        for (const auto& [at, len] : idat) stream_size += len;
        joined = take_bytes(stream_size);
        joined.resize(stream_size);
        std::size_t filled = 0;
        for (const auto& [at, len] : idat) {
            std::memcpy(joined.data() + filled, data + at, len);
            filled += len;
        }
        stream = joined.data();
    }
    // A deflate stream with the full window and no preset dictionary.
    if (stream_size < 2 || stream[0] != 0x78 || (stream[1] & 0x20) || png_bytes::load_be16(stream) % 31 != 0)
        return std::nullopt;
    const std::size_t row_len = std::size_t(width) * channels;
    // The filtered rows are inflated into the tail of the pixel buffer and
    // spread into RGBA from its head: the tail starts far enough in that
    // writing a row never reaches the unfiltered row before it, which the
    // next row's filter reads.
    Inflated out;
    out.width = width, out.height = height, out.channels = channels, out.row_len = row_len;
    out.spread_in_place = fit({width, height}) == Size{width, height};
    const std::size_t raw_size = (row_len + 1) * height;
    if (!can_hold(size, kPngRawPerByte, raw_size)) return std::nullopt;
    const std::size_t rgba_size = std::size_t(width) * height * 4;
    const std::size_t total = out.spread_in_place ? std::max(raw_size, rgba_size) + 2 * (row_len + 1) : raw_size;
    std::vector<std::uint8_t>& pixels = out.pixels;
    pixels = take_bytes(total);
    pixels.resize(total);
    unsigned char* const raw = out.raw = pixels.data() + (total - raw_size);
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> dec(libdeflate_alloc_decompressor());
    if (!dec) return std::nullopt;
    std::size_t in_used = 0, out_used = 0;
    if (libdeflate_zlib_decompress_ex(dec.get(), stream, stream_size, raw, raw_size, &in_used, &out_used) !=
            LIBDEFLATE_SUCCESS ||
        in_used != stream_size || out_used != raw_size)
        return std::nullopt;
    give_bytes(std::move(joined));
    return out;
}

}  // namespace

Result<std::optional<Image>> read_plain_png(const std::string& path) {
    return read_plain_png_fitted(path, [](Size s) { return s; });
}

Result<std::optional<Image>> read_plain_png(std::span<const std::uint8_t> file) {
    return read_plain_png_fitted(file, [](Size s) { return s; });
}

Result<std::optional<Image>> read_plain_png_fitted(const std::string& path, Size (*fit)(Size), bool red_only) {
    auto file = read_whole(path);
    if (!file) return std::nullopt;
    auto img = read_plain_png_fitted(*file, fit, red_only);
    give_bytes(std::move(*file));
    return img;
}

Result<std::optional<Image>> read_plain_png_fitted(std::span<const std::uint8_t> file, Size (*fit)(Size), bool red_only) {
    auto png = TRY(inflate_plain_png(file, fit));
    if (!png) return std::nullopt;
    const std::uint32_t width = png->width, height = png->height;
    const std::size_t row_len = png->row_len;
    const unsigned channels = png->channels;
    const std::vector<unsigned char> zeros(row_len, 0);
    // Unfilters the rows band by band, each band handed to band_done(y, rows)
    // once unfiltered; false at a bad filter type.
    auto unfilter_bands = [&](auto&& band_done) {
        const unsigned char* prev = zeros.data();
        for (std::uint32_t y = 0; y < height; y += kRowsPublished) {
            const std::uint32_t rows = std::min(kRowsPublished, height - y);
            if (!unfilter_rows(png->row(y), row_len + 1, rows, prev, row_len, channels)) return false;
            band_done(y, rows);
            prev = png->row(y + rows - 1) + 1;
        }
        return true;
    };

    if (png->spread_in_place) {
        Image img;
        img.width = width, img.height = height;
        const bool sound = unfilter_bands([&](std::uint32_t y, std::uint32_t rows) {
            for (std::uint32_t k = y; k < y + rows; ++k)
                spread(png->row(k) + 1, png->pixels.data() + std::size_t(k) * width * 4, width, channels);
        });
        if (!sound) return std::nullopt;
        png->pixels.resize(std::size_t(width) * height * 4);
        img.rgba = std::move(png->pixels);
        return img;
    }

    // The shrink runs beside the unfilter, each row taken as soon as it is
    // unfiltered; rows are spread into RGBA by the cores that take them.
    std::atomic<std::uint32_t> ready{0};
    std::atomic<bool> failed{false};
    auto unfilter_all = [&] {
        const bool sound = unfilter_bands([&](std::uint32_t y, std::uint32_t rows) {
            ready.store(y + rows, std::memory_order_release);
            ready.notify_all();
        });
        if (!sound) failed = true;
        ready.store(height, std::memory_order_release);
        ready.notify_all();
    };
    auto wait_for = [&](std::size_t y) {
        for (std::uint32_t seen; (seen = ready.load(std::memory_order_acquire)) <= y;)
            ready.wait(seen, std::memory_order_acquire);
    };
    const RowSource row_of = [&](std::size_t y, std::uint8_t* buf) -> const std::uint8_t* {
        wait_for(y);
        const unsigned char* p = png->row(std::uint32_t(y)) + 1;
        if (channels == 4) return p;
        spread(p, buf, width, channels);
        return buf;
    };
    const RowSource red_of = [&](std::size_t y, std::uint8_t* buf) -> const std::uint8_t* {
        wait_for(y);
        const unsigned char* p = png->row(std::uint32_t(y)) + 1;
        if (channels == 1) return p;
        for (std::uint32_t x = 0; x < width; ++x) buf[x] = p[x * channels];
        return buf;
    };
    const Size size = fit({width, height});
    Image shrunk;
    auto shrink = [&] {
        if (red_only && (channels == 1 || channels == 3)) {
            std::vector<std::uint8_t> reds = resize_lanczos3_grey_rows(width, height, red_of, size.width, size.height);
            shrunk.width = size.width, shrunk.height = size.height;
            shrunk.rgba = take_bytes(reds.size() * 4);
            shrunk.rgba.resize(reds.size() * 4);  // every byte written below
            for (std::size_t i = 0; i < reds.size(); ++i) {
                std::uint8_t* q = &shrunk.rgba[i * 4];
                q[0] = q[1] = q[2] = reds[i], q[3] = 255;
            }
            give_bytes(std::move(reds));
        } else {
            shrunk = resize_lanczos3_rows(width, height, row_of, size.width, size.height);
        }
    };
    parallel::run_beside(unfilter_all, [&] {
        try {
            shrink();
        } catch (const std::exception&) {
            failed = true;  // no room for it: the library's path says so
        }
    });
    give_bytes(std::move(png->pixels));
    if (failed) {
        give_bytes(std::move(shrunk.rgba));
        return std::nullopt;
    }
    return shrunk;
}

}  // namespace project::thelib::image
