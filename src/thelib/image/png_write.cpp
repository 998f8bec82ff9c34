#include "thelib/image/png_write.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include <libdeflate.h>
#include <zlib.h>

#include "thelib/base/parallel.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/deflate_join.h"
#include "thelib/image/png_bytes.h"

namespace project::thelib::png_write {

namespace {

constexpr const char* kEncodeError = "Failed to encode png data";
// Level 7 compresses the filtered rows at least as tightly as zlib's default
// and several times faster.
constexpr int kLevel = 7;
// On data that compresses to little (below kZlibTrial, or a sixteenth of
// itself), where zlib's default can come out a few bytes shorter, it is tried
// as well and the shorter kept.
constexpr std::size_t kZlibTrial = 16u << 10;
// Buffers larger than this are given back after each call.
constexpr std::size_t kKeptBuffer = 16u << 20;
// Filtered data of at least twice this is compressed in pieces of at least
// this much over the cores; each piece starts without the window of the one
// before it, which costs a few hundred bytes at most.
constexpr std::size_t kPieceBytes = 1u << 20;
// Images of this much filtered data whose rows filter to almost nothing have
// zlib's trial run beside libdeflate; below it a thread costs more than it saves.
constexpr std::size_t kBesideMin = 64u << 10;
constexpr std::size_t kBesideMax = 4u << 20;
// The zlib header libdeflate writes at kLevel.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xda};

std::uint8_t color_type_of(Channels channels) {
    switch (channels) {
    case Channels::grey: return 0;
    case Channels::grey_alpha: return 4;
    case Channels::rgb: return 2;
    case Channels::rgba: return 6;
    }
    return 6;
}

// The filter loops are written for the vectoriser, which -O2 leaves mostly idle.
#pragma GCC push_options
#pragma GCC optimize("O3")

// The byte of filter f at i >= bpp, from the left (a), upper (b) and upper
// left (c) neighbours.
template <unsigned F>
inline std::uint8_t filtered(const std::uint8_t* row, const std::uint8_t* prev, std::size_t i, std::size_t bpp) {
    const int x = row[i];
    if constexpr (F == 0) return std::uint8_t(x);
    if constexpr (F == 1) return std::uint8_t(x - row[i - bpp]);
    if constexpr (F == 2) return std::uint8_t(x - prev[i]);
    if constexpr (F == 3) return std::uint8_t(x - ((row[i - bpp] + prev[i]) >> 1));
    return std::uint8_t(x - image::png_bytes::paeth(row[i - bpp], prev[i], prev[i - bpp]));
}

// On the first bpp bytes the left neighbours are zero.
template <unsigned F>
inline std::uint8_t filtered_head(const std::uint8_t* row, const std::uint8_t* prev, std::size_t i) {
    const int x = row[i];
    if constexpr (F == 0 || F == 1) return std::uint8_t(x);
    if constexpr (F == 2 || F == 4) return std::uint8_t(x - prev[i]);
    return std::uint8_t(x - (prev[i] >> 1));
}

// Signed magnitude of a filtered byte, the usual cost of a row's filter.
inline unsigned cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

template <unsigned F>
std::uint64_t filter_cost(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev, std::size_t n,
                          std::size_t bpp) {
    const std::size_t head = std::min(bpp, n);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < head; ++i) sum += cost(filtered_head<F>(row, prev, i));
    // In blocks, so that the inner sums fit 32 bits.
    constexpr std::size_t kBlock = 1u << 16;
    for (std::size_t at = head; at < n; at += kBlock) {
        const std::size_t end = std::min(n, at + kBlock);
        std::uint32_t part = 0;
        for (std::size_t i = at; i < end; ++i) part += cost(filtered<F>(row, prev, i, bpp));
        sum += part;
    }
    return sum;
}

template <unsigned F>
void apply_filter(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev, std::size_t n,
                  std::size_t bpp, std::uint8_t* __restrict out) {
    const std::size_t head = std::min(bpp, n);
    for (std::size_t i = 0; i < head; ++i) out[i] = filtered_head<F>(row, prev, i);
    for (std::size_t i = head; i < n; ++i) out[i] = filtered<F>(row, prev, i, bpp);
}

}  // namespace

void filter_row_as(unsigned type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                   std::uint8_t* out) {
    switch (type) {
    case 0: std::memcpy(out, row, n); break;
    case 1: apply_filter<1>(row, prev, n, bpp, out); break;
    case 2: apply_filter<2>(row, prev, n, bpp, out); break;
    case 3: apply_filter<3>(row, prev, n, bpp, out); break;
    default: apply_filter<4>(row, prev, n, bpp, out); break;
    }
}

namespace {

// Writes `row` filtered by the filter whose bytes have the smallest sum of
// magnitudes (the first on ties) to `out`, adds that sum to `total` and
// returns the filter.
unsigned filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                    std::uint8_t* out, std::uint64_t& total) {
    std::uint64_t sums[5];
    sums[0] = filter_cost<0>(row, prev, n, bpp);
    if (std::memcmp(row, prev, n) == 0) {
        // Up gives zeros: only None or Sub can tie with it, and they come first.
        sums[1] = sums[0] == 0 ? 0 : filter_cost<1>(row, prev, n, bpp);
        sums[2] = 0;
        sums[3] = sums[4] = 1;
    } else {
        sums[1] = filter_cost<1>(row, prev, n, bpp);
        sums[2] = filter_cost<2>(row, prev, n, bpp);
        sums[3] = filter_cost<3>(row, prev, n, bpp);
        sums[4] = filter_cost<4>(row, prev, n, bpp);
    }
    unsigned best = 0;
    for (unsigned t = 1; t < 5; ++t)
        if (sums[t] < sums[best]) best = t;
    total += sums[best];
    filter_row_as(best, row, prev, n, bpp, out);
    return best;
}

#pragma GCC pop_options

// Filters rows [y0, y1) into `out`, a filter byte and the row each, and
// answers the sum of the chosen filters' magnitudes. `zeros` is a zero row,
// the one above the first.
std::uint64_t filter_rows(const Pixels& px, std::size_t stride, std::size_t row, std::size_t y0, std::size_t y1,
                          std::uint8_t* out, const std::uint8_t* zeros) {
    const std::size_t bpp = static_cast<std::size_t>(px.channels);
    std::uint64_t total = 0;
    for (std::size_t y = y0; y < y1; ++y, out += row + 1) {
        const std::uint8_t* line = px.data + y * stride;
        const std::uint8_t* prev = y ? line - stride : zeros;
        out[0] = static_cast<std::uint8_t>(filter_row(line, prev, row, bpp, out + 1, total));
    }
    return total;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + 12 + n);
    std::uint8_t* p = out.data() + at;
    image::png_bytes::store_be32(p, static_cast<std::uint32_t>(n));
    std::copy(type, type + 4, p + 4);
    if (n) std::copy(data, data + n, p + 8);
    image::png_bytes::store_be32(p + 8 + n, static_cast<std::uint32_t>(libdeflate_crc32(0, p + 4, 4 + n)));
}

// Buffers kept by each thread between calls: fresh pages cost more than the
// work on them for small images.
struct ZStream {
    z_stream z{};
    bool ready = false;
    ~ZStream() {
        if (ready) deflateEnd(&z);
    }
};

struct Workspace {
    std::vector<std::uint8_t> filtered, zeros, z, zlib_out;
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    ZStream zlib;
};

bool grow(std::vector<std::uint8_t>& v, std::size_t n) {
    try {
        if (v.size() < n) v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void trim(std::vector<std::uint8_t>& v) {
    if (v.capacity() > kKeptBuffer) v = {};
}

// zlib's default compression of the filtered rows, tried on data that
// compresses to little, where its output can be a few bytes shorter.
std::size_t zlib_compress(ZStream& s, const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out) {
    if (n > UINT32_MAX / 2) return 0;
    if (!s.ready) {
        if (deflateInit2(&s.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return 0;
        s.ready = true;
    } else if (deflateReset(&s.z) != Z_OK) {
        return 0;
    }
    const uLong bound = deflateBound(&s.z, uLong(n));
    if (!grow(out, bound)) return 0;
    s.z.next_in = const_cast<Bytef*>(data);
    s.z.avail_in = uInt(n);
    s.z.next_out = out.data();
    s.z.avail_out = uInt(bound);
    return deflate(&s.z, Z_FINISH) == Z_STREAM_END ? s.z.total_out : 0;
}

// Filters and compresses `pieces` runs of rows at once into work.z as one
// zlib stream: every piece but the last is left open, so the raw streams
// follow each other. Answers the stream's length, 0 when a piece failed
// (work.filtered then holds no complete filtering).
std::size_t compress_in_pieces(const Pixels& px, std::size_t stride, std::size_t row, std::size_t pieces,
                               Workspace& work) {
    const std::size_t h = px.height;
    const std::size_t rows = (h + pieces - 1) / pieces;
    pieces = (h + rows - 1) / rows;
    struct Piece {
        std::vector<std::uint8_t> z;
        std::size_t n = 0;
        std::uint32_t adler = 1;
    };
    std::vector<Piece> parts;
    try {
        parts.resize(pieces);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    parallel::for_ranges(pieces, 1, [&](std::size_t first, std::size_t last) {
        std::vector<std::uint8_t> zeros;
        std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kLevel));
        if (!compressor || !grow(zeros, row)) return;
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t y0 = i * rows, y1 = std::min(h, y0 + rows);
            std::uint8_t* at = work.filtered.data() + y0 * (row + 1);
            const std::size_t len = (y1 - y0) * (row + 1);
            filter_rows(px, stride, row, y0, y1, at, zeros.data());
            Piece& part = parts[i];
            const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), len) + deflate_join::kGrowth;
            if (!grow(part.z, bound)) return;
            std::size_t n = libdeflate_deflate_compress(compressor.get(), at, len, part.z.data(), bound);
            if (n && i + 1 < pieces) n = deflate_join::make_open(part.z.data(), n, bound).value_or(0);
            part.adler = std::uint32_t(libdeflate_adler32(1, at, len));
            part.n = n;
        }
    });
    std::size_t total = sizeof kZlibHeader + 4;
    for (const Piece& part : parts) {
        if (part.n == 0) return 0;
        total += part.n;
    }
    if (!grow(work.z, total)) return 0;
    std::uint8_t* out = std::copy(kZlibHeader, kZlibHeader + sizeof kZlibHeader, work.z.data());
    uLong adler = parts[0].adler;
    for (std::size_t i = 0; i < pieces; ++i) {
        out = std::copy(parts[i].z.data(), parts[i].z.data() + parts[i].n, out);
        if (i) {
            const std::size_t len = (std::min(h, (i + 1) * rows) - i * rows) * (row + 1);
            adler = adler32_combine(adler, parts[i].adler, z_off_t(len));
        }
    }
    image::png_bytes::store_be32(out, std::uint32_t(adler));
    return total;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(const Pixels& pixels) {
    const std::size_t bpp = static_cast<std::size_t>(pixels.channels);
    const std::size_t row = std::size_t{pixels.width} * bpp;
    const std::size_t stride = pixels.stride ? pixels.stride : row;
    // PNG forbids empty images and bounds each side to 2^31 - 1.
    if (pixels.width == 0 || pixels.height == 0 || pixels.width > 0x7fffffffu || pixels.height > 0x7fffffffu ||
        !pixels.data || stride < row)
        return fail(kEncodeError);
    const std::size_t h = pixels.height;
    if (row + 1 > SIZE_MAX / h) return fail(kEncodeError);
    const std::size_t size = (row + 1) * h;

    // A reference, so that the lambdas below that run on a helper take this thread's buffers.
    thread_local Workspace own;
    Workspace& work = own;
    struct Trim {
        Workspace& w;
        ~Trim() {
            trim(w.filtered);
            trim(w.zeros);
            trim(w.z);
            trim(w.zlib_out);
        }
    } trim_after{work};
    if (!grow(work.filtered, size)) return fail(kEncodeError);
    // Asking for the cores reads a file each time: only where pieces can come of it.
    const std::size_t pieces =
        size / kPieceBytes < 2 ? 1 : std::min({parallel::cores(), size / kPieceBytes, h});
    std::size_t n = pieces >= 2 ? compress_in_pieces(pixels, stride, row, pieces, work) : 0;
    bool tried = false;
    if (n == 0) {
        if (!grow(work.zeros, row)) return fail(kEncodeError);
        const std::uint64_t magnitude = filter_rows(pixels, stride, row, 0, h, work.filtered.data(), work.zeros.data());
        if (!work.compressor) work.compressor.reset(libdeflate_alloc_compressor(kLevel));
        if (!work.compressor) return fail(kEncodeError);
        const std::size_t bound = libdeflate_zlib_compress_bound(work.compressor.get(), size);
        if (!grow(work.z, bound)) return fail(kEncodeError);
        auto compress = [&] {
            n = libdeflate_zlib_compress(work.compressor.get(), work.filtered.data(), size, work.z.data(), bound);
        };
        // Rows that filter to almost nothing compress to little, where zlib's
        // default is tried too: it runs beside libdeflate then.
        std::size_t m = 0;
        if (size >= kBesideMin && size <= kBesideMax && magnitude <= size) {
            parallel::run_beside(compress, [&] { m = zlib_compress(work.zlib, work.filtered.data(), size, work.zlib_out); });
            tried = true;
        } else {
            compress();
        }
        if (n == 0) return fail(kEncodeError);
        if (m != 0 && m < n) {
            std::copy(work.zlib_out.data(), work.zlib_out.data() + m, work.z.data());
            n = m;
        }
    }
    if (!tried && (n < kZlibTrial || n < size / 16)) {
        const std::size_t m = zlib_compress(work.zlib, work.filtered.data(), size, work.zlib_out);
        if (m != 0 && m < n) {
            std::copy(work.zlib_out.data(), work.zlib_out.data() + m, work.z.data());
            n = m;
        }
    }

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Chunk lengths stop at 2^31 - 1.
    constexpr std::size_t kMaxChunk = 0x7fffffff;
    std::vector<std::uint8_t> out;
    try {
        out.reserve(8 + 25 + n + 12 * (n / kMaxChunk + 1) + 12);
    } catch (const std::bad_alloc&) {
        return fail(kEncodeError);
    }
    out.assign(kSignature, kSignature + 8);
    std::uint8_t ihdr[13];
    image::png_bytes::store_be32(ihdr, pixels.width);
    image::png_bytes::store_be32(ihdr + 4, pixels.height);
    ihdr[8] = 8;
    ihdr[9] = color_type_of(pixels.channels);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    append_chunk(out, "IHDR", ihdr, sizeof ihdr);
    for (std::size_t at = 0; at < n; at += kMaxChunk)
        append_chunk(out, "IDAT", work.z.data() + at, std::min(kMaxChunk, n - at));
    append_chunk(out, "IEND", nullptr, 0);
    return out;
}

Status write_file(const std::string& path, const Pixels& pixels) {
    auto bytes = encode(pixels);
    if (!bytes) return fail(bytes.error());
    return file_io::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace project::thelib::png_write
