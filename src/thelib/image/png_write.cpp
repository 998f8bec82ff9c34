#include "thelib/image/png_write.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

#include "thelib/base/parallel.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/deflate_join.h"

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

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Signed magnitude of a filtered byte, the usual cost of a row's filter.
inline unsigned cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Writes the five filters of `row` into `trial` (n bytes each) and returns the
// one whose bytes have the smallest sum of magnitudes, the first on ties.
unsigned best_filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                     std::uint8_t* const trial[5]) {
    std::uint64_t sums[5] = {0, 0, 0, 0, 0};
    std::uint8_t *t0 = trial[0], *t1 = trial[1], *t2 = trial[2], *t3 = trial[3], *t4 = trial[4];
    const std::size_t head = std::min(bpp, n);
    for (std::size_t i = 0; i < head; ++i) {
        t0[i] = row[i];
        t1[i] = row[i];
        t2[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
        t3[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
        t4[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    }
    for (std::size_t i = head; i < n; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        t0[i] = row[i];
        t1[i] = static_cast<std::uint8_t>(row[i] - a);
        t2[i] = static_cast<std::uint8_t>(row[i] - b);
        t3[i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
        t4[i] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
    }
    for (unsigned t = 0; t < 5; ++t) {
        std::uint64_t s = 0;
        for (std::size_t i = 0; i < n; ++i) s += cost(trial[t][i]);
        sums[t] = s;
    }
    unsigned best = 0;
    for (unsigned t = 1; t < 5; ++t)
        if (sums[t] < sums[best]) best = t;
    return best;
}

// Filters rows [y0, y1) into `out`, a filter byte and the row each. `trial`
// holds six rows: the five trials and the zero row above the first.
void filter_rows(const Pixels& px, std::size_t stride, std::size_t row, std::size_t y0, std::size_t y1,
                 std::uint8_t* out, std::uint8_t* trial) {
    const std::size_t bpp = static_cast<std::size_t>(px.channels);
    std::uint8_t* const rows[5] = {trial, trial + row, trial + 2 * row, trial + 3 * row, trial + 4 * row};
    std::uint8_t* const zeros = trial + 5 * row;
    std::fill(zeros, zeros + row, 0);
    for (std::size_t y = y0; y < y1; ++y, out += row + 1) {
        const std::uint8_t* line = px.data + y * stride;
        const std::uint8_t* prev = y ? line - stride : zeros;
        const unsigned f = best_filter(line, prev, row, bpp, rows);
        out[0] = static_cast<std::uint8_t>(f);
        std::copy(rows[f], rows[f] + row, out + 1);
    }
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + 12 + n);
    std::uint8_t* p = out.data() + at;
    put32(p, static_cast<std::uint32_t>(n));
    std::copy(type, type + 4, p + 4);
    if (n) std::copy(data, data + n, p + 8);
    put32(p + 8 + n, static_cast<std::uint32_t>(libdeflate_crc32(0, p + 4, 4 + n)));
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
    std::vector<std::uint8_t> filtered, trial, z, zlib_out;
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
        std::vector<std::uint8_t> trial;
        std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kLevel));
        if (!compressor || !grow(trial, row * 6)) return;
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t y0 = i * rows, y1 = std::min(h, y0 + rows);
            std::uint8_t* at = work.filtered.data() + y0 * (row + 1);
            const std::size_t len = (y1 - y0) * (row + 1);
            filter_rows(px, stride, row, y0, y1, at, trial.data());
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
    put32(out, std::uint32_t(adler));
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

    thread_local Workspace work;
    struct Trim {
        Workspace& w;
        ~Trim() {
            trim(w.filtered);
            trim(w.trial);
            trim(w.z);
            trim(w.zlib_out);
        }
    } trim_after{work};
    if (!grow(work.filtered, size)) return fail(kEncodeError);
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t pieces = std::min({cores, size / kPieceBytes, h});
    std::size_t n = pieces >= 2 ? compress_in_pieces(pixels, stride, row, pieces, work) : 0;
    if (n == 0) {
        if (!grow(work.trial, row * 6)) return fail(kEncodeError);
        filter_rows(pixels, stride, row, 0, h, work.filtered.data(), work.trial.data());
        if (!work.compressor) work.compressor.reset(libdeflate_alloc_compressor(kLevel));
        if (!work.compressor) return fail(kEncodeError);
        const std::size_t bound = libdeflate_zlib_compress_bound(work.compressor.get(), size);
        if (!grow(work.z, bound)) return fail(kEncodeError);
        n = libdeflate_zlib_compress(work.compressor.get(), work.filtered.data(), size, work.z.data(), bound);
        if (n == 0) return fail(kEncodeError);
    }
    if (n < kZlibTrial || n < size / 16) {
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
    put32(ihdr, pixels.width);
    put32(ihdr + 4, pixels.height);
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
    return file_io::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace project::thelib::png_write
