// Separable convolution resampling to an exact size, and the size rules.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include <emmintrin.h>

#include "thelib/base/parallel.h"
#include "thelib/image/image.h"
#include "thelib/image/resize.h"
#include "thelib/image/trace_buffers.h"

namespace project::thelib::image {

namespace {

struct Kernel {
    double support;
    double (*weight)(double);
};

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double a = x * std::numbers::pi;
    return std::sin(a) / a;
}

const Kernel kLanczos3{3.0, [](double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }};
// Rows below this many per thread are not worth a thread.
constexpr std::size_t kRowsPerThread = 64;
// Output rows a core takes at a time.
constexpr std::size_t kBandRows = 32;

const Kernel kTriangle{1.0, [](double x) { return std::max(0.0, 1.0 - std::abs(x)); }};

// For each output position: the first source index and its normalised weights.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // count[i] entries per position, back to back
    std::vector<std::size_t> offset;
};

Taps make_taps(std::uint32_t src_len, std::uint32_t dst_len, const Kernel& kernel) {
    Taps taps;
    const double ratio = double(src_len) / dst_len;
    // Shrinking widens the kernel so every source pixel contributes.
    const double scale = std::max(ratio, 1.0);
    const double support = kernel.support * scale;
    for (std::uint32_t out = 0; out < dst_len; ++out) {
        const double centre = (out + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::clamp(std::floor(centre - support), 0.0, double(src_len - 1)));
        const auto right = static_cast<std::int64_t>(std::clamp(std::ceil(centre + support), double(left + 1), double(src_len)));
        taps.offset.push_back(taps.weights.size());
        double sum = 0.0;
        for (std::int64_t i = left; i < right; ++i) {
            const double w = kernel.weight((i + 0.5 - centre) / scale);
            taps.weights.push_back(float(w));
            sum += w;
        }
        if (sum != 0.0)
            for (std::size_t k = taps.offset.back(); k < taps.weights.size(); ++k) taps.weights[k] = float(taps.weights[k] / sum);
        taps.first.push_back(std::uint32_t(left));
        taps.count.push_back(std::uint32_t(right - left));
    }
    return taps;
}

// lround with the clamp to 0..255: below 0.5 (and NaN) is 0; the sum with
// 0.5 is exact in double precision, so truncating it rounds half away from zero.
std::uint8_t to_byte(float v) {
    if (!(v >= 0.5f)) return 0;
    if (v >= 254.5f) return 255;
    return std::uint8_t(double(v) + 0.5);
}

// Bytes to floats, exactly.
void widen(const std::uint8_t* src, float* dst, std::size_t n) {
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(dst + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(dst + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    for (; i < n; ++i) dst[i] = src[i];
}

// out[i] = the sum over k of weights[k] * rows[k][i], added in k order from
// 0, as bytes; sixteen samples at a time are kept in registers over all k.
void weigh_rows(const float* const* rows, const float* weights, std::uint32_t taps, std::size_t n,
                std::uint8_t* out) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (std::uint32_t k = 0; k < taps; ++k) {
            const __m128 w = _mm_set1_ps(weights[k]);
            const float* r = rows[k] + i;
            a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_loadu_ps(r)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_loadu_ps(r + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_loadu_ps(r + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_loadu_ps(r + 12)));
        }
        alignas(16) float sums[16];
        _mm_store_ps(sums, a0);
        _mm_store_ps(sums + 4, a1);
        _mm_store_ps(sums + 8, a2);
        _mm_store_ps(sums + 12, a3);
        for (int j = 0; j < 16; ++j) out[i + j] = to_byte(sums[j]);
    }
    for (; i < n; ++i) {
        float a = 0.0f;
        for (std::uint32_t k = 0; k < taps; ++k) a += weights[k] * rows[k][i];
        out[i] = to_byte(a);
    }
}

// Samples of C channels a pixel resampled from sw x sh to width x height:
// each output row sums its source rows after their horizontal pass, every
// sample in the same order as a pass over the whole image would. Bands of
// output rows are taken top to bottom by the cores, so they all work near the
// same source rows (a reader still decoding lower rows keeps them busy); each
// band filters the source rows it needs into a small ring of float rows, so
// no image-sized float buffer is made. row_of(y, buf) gives source row y, in
// place or written into buf (sw x C bytes); rows shared by two bands are
// filtered in both.
// One sample a pixel: the taps of four neighbouring outputs side by side, so
// one register sums all four. Each output's weights are padded with zeros to
// the longest of its four; a zero weight adds +0, which leaves every sum as
// it was (or makes a -0 of it +0, the same byte in the end).
struct Quads {
    std::vector<std::uint32_t> first;  // 4 a group
    std::vector<std::uint32_t> count;  // taps of the group, the longest of its four
    std::vector<float> weights;        // count x 4 a group, by tap then output
    std::vector<std::size_t> offset;
    std::uint32_t longest = 0;
};

Quads make_quads(const Taps& t, std::uint32_t len) {
    Quads q;
    for (std::uint32_t x = 0; x < len; x += 4) {
        std::uint32_t most = 0;
        for (std::uint32_t j = x; j < std::min(len, x + 4); ++j) most = std::max(most, t.count[j]);
        q.offset.push_back(q.weights.size());
        q.count.push_back(most);
        q.longest = std::max(q.longest, most);
        for (std::uint32_t j = x; j < x + 4; ++j) q.first.push_back(j < len ? t.first[j] : 0);
        for (std::uint32_t k = 0; k < most; ++k)
            for (std::uint32_t j = x; j < x + 4; ++j)
                q.weights.push_back(j < len && k < t.count[j] ? t.weights[t.offset[j] + k] : 0.0f);
    }
    return q;
}

// The horizontal pass of one row of one sample a pixel; `line` holds
// quads.longest zeros past its samples.
void filter_quads(const Quads& q, const float* line, float* out, std::uint32_t width) {
    for (std::size_t g = 0, x = 0; x < width; ++g, x += 4) {
        const std::uint32_t* f = &q.first[g * 4];
        const float* w = &q.weights[q.offset[g]];
        __m128 sum = _mm_setzero_ps();
        for (std::uint32_t k = 0; k < q.count[g]; ++k, w += 4) {
            const __m128 v = _mm_setr_ps(line[f[0] + k], line[f[1] + k], line[f[2] + k], line[f[3] + k]);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(w), v));
        }
        if (x + 4 <= width) {
            _mm_storeu_ps(out + x, sum);
        } else {
            alignas(16) float last[4];
            _mm_store_ps(last, sum);
            std::copy(last, last + (width - x), out + x);
        }
    }
}

template <int C, class RowOf>
std::vector<std::uint8_t> resample(std::uint32_t sw, std::uint32_t sh, RowOf row_of, std::uint32_t width,
                                   std::uint32_t height, const Kernel& kernel) {
    const Taps hx = make_taps(sw, width, kernel);
    const Taps vy = make_taps(sh, height, kernel);
    const Quads quads = C == 1 ? make_quads(hx, width) : Quads();
    const std::size_t stride = std::size_t(width) * C;
    // Every byte is written below.
    std::vector<std::uint8_t> dst = take_bytes(stride * height);
    dst.resize(stride * height);
    const std::size_t bands = (height + kBandRows - 1) / kBandRows;
    std::atomic<std::size_t> next_band{0};
    // Each piece is one worker taking bands until none are left.
    parallel::for_ranges(std::max<std::size_t>(height / kRowsPerThread, 1), 1, [&](std::size_t, std::size_t) {
        std::vector<float> rows;
        std::vector<std::uint8_t> buf(std::size_t(sw) * C);
        std::vector<float> line(std::size_t(sw) * C + quads.longest);
        std::vector<const float*> taps;
        for (std::size_t band; (band = next_band.fetch_add(1)) < bands;) {
            const std::size_t y0 = band * kBandRows, y1 = std::min<std::size_t>(height, y0 + kBandRows);
            // The ring holds every row from the lowest one an output row still
            // needs to the highest one filtered so far.
            std::size_t ring = 1, reach = 0;
            for (std::size_t y = y0; y < y1; ++y) {
                reach = std::max<std::size_t>(reach, vy.first[y] + vy.count[y]);
                ring = std::max<std::size_t>(ring, reach - vy.first[y]);
            }
            if (rows.size() < ring * stride) rows.resize(ring * stride);
            std::size_t next = vy.first[y0];  // the next source row to filter
            auto filter = [&](std::size_t sy) {
                const std::uint8_t* src = row_of(sy, buf.data());
                widen(src, line.data(), std::size_t(sw) * C);
                float* out = &rows[(sy % ring) * stride];
                if constexpr (C == 1) {
                    filter_quads(quads, line.data(), out, width);
                    return;
                }
                for (std::uint32_t x = 0; x < width; ++x) {
                    float sum[C] = {};
                    const float* w = &hx.weights[hx.offset[x]];
                    const float* p = &line[std::size_t(hx.first[x]) * C];
                    for (std::uint32_t k = 0; k < hx.count[x]; ++k, p += C)
                        for (int c = 0; c < C; ++c) sum[c] += w[k] * p[c];
                    for (int c = 0; c < C; ++c) out[x * C + c] = sum[c];
                }
            };
            for (std::size_t y = y0; y < y1; ++y) {
                const std::size_t end = vy.first[y] + vy.count[y];
                for (; next < end; ++next) filter(next);
                taps.clear();
                for (std::uint32_t k = 0; k < vy.count[y]; ++k) taps.push_back(&rows[((vy.first[y] + k) % ring) * stride]);
                weigh_rows(taps.data(), &vy.weights[vy.offset[y]], vy.count[y], stride, &dst[y * stride]);
            }
        }
    });
    return dst;
}

Image resize(const Image& src, std::uint32_t width, std::uint32_t height, const Kernel& kernel) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (src.width == 0 || src.height == 0) return Image(width, height);
    if (src.width == width && src.height == height) return src;
    Image dst;
    dst.width = width;
    dst.height = height;
    dst.rgba = resample<4>(src.width, src.height, [&](std::size_t y, std::uint8_t*) { return src.at(0, std::uint32_t(y)); },
                           width, height, kernel);
    return dst;
}

std::uint8_t premultiplied(unsigned v, unsigned a) { return std::uint8_t((v * a + 127) / 255); }

std::uint8_t unpremultiplied(unsigned v, unsigned a) {
    return a == 0 ? 0 : std::uint8_t(std::min(255u, (v * 255u + a / 2) / a));
}

}  // namespace

Image resize_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height) {
    return resize(src, width, height, kLanczos3);
}

Image resize_lanczos3_rows(std::uint32_t src_width, std::uint32_t src_height, const RowSource& row_of,
                          std::uint32_t width, std::uint32_t height) {
    Image dst;
    dst.width = std::max(width, 1u);
    dst.height = std::max(height, 1u);
    dst.rgba = resample<4>(src_width, src_height, row_of, dst.width, dst.height, kLanczos3);
    return dst;
}

std::vector<std::uint8_t> resize_lanczos3_grey_rows(std::uint32_t src_width, std::uint32_t src_height,
                                                    const RowSource& row_of, std::uint32_t width,
                                                    std::uint32_t height) {
    return resample<1>(src_width, src_height, row_of, std::max(width, 1u), std::max(height, 1u), kLanczos3);
}

Image resize_triangle(const Image& src, std::uint32_t width, std::uint32_t height) {
    return resize(src, width, height, kTriangle);
}

Image resize_triangle_premultiplied(const Image& src, std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (src.width == 0 || src.height == 0) return Image(width, height);
    Image dst;
    if (src.width == width && src.height == height) {
        dst = src;
        for (std::size_t i = 0; i < dst.rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c) dst.rgba[i + c] = premultiplied(dst.rgba[i + c], dst.rgba[i + 3]);
    } else {
        dst.width = width;
        dst.height = height;
        // Each source row is premultiplied as the horizontal pass reads it.
        auto row_of = [&](std::size_t y, std::uint8_t* buf) -> const std::uint8_t* {
            const std::uint8_t* row = src.at(0, std::uint32_t(y));
            for (std::size_t i = 0; i < std::size_t(src.width) * 4; i += 4) {
                const unsigned a = row[i + 3];
                for (int c = 0; c < 3; ++c) buf[i + c] = premultiplied(row[i + c], a);
                buf[i + 3] = row[i + 3];
            }
            return buf;
        };
        dst.rgba = resample<4>(src.width, src.height, row_of, width, height, kTriangle);
    }
    for (std::size_t i = 0; i < dst.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) dst.rgba[i + c] = unpremultiplied(dst.rgba[i + c], dst.rgba[i + 3]);
    return dst;
}

std::vector<std::uint8_t> resize_triangle_grey(const std::uint8_t* grey, std::uint32_t src_width,
                                               std::uint32_t src_height, std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (src_width == 0 || src_height == 0) return std::vector<std::uint8_t>(std::size_t(width) * height, 0);
    if (src_width == width && src_height == height) return {grey, grey + std::size_t(width) * height};
    auto row_of = [&](std::size_t y, std::uint8_t*) { return grey + y * src_width; };
    return resample<1>(src_width, src_height, row_of, width, height, kTriangle);
}

Size fit_in_box(Size image, Size box) {
    const double ratio = std::min(double(box.width) / image.width, double(box.height) / image.height);
    auto side = [ratio](std::uint32_t v) {
        return std::uint32_t(std::clamp(std::round(v * ratio), 1.0, double(UINT32_MAX)));
    };
    return {side(image.width), side(image.height)};
}

Size trace_size(Size image) {
    constexpr std::uint32_t kBound = 1024;
    if (image.width <= kBound && image.height <= kBound) return image;
    if (image.width >= image.height) {
        // The box height in single precision, truncated; at least one row, so a
        // very wide strip keeps its width.
        const float aspect = float(image.width) / float(image.height);
        const auto box_height = std::max(static_cast<std::uint32_t>(float(kBound) / aspect), 1u);
        return fit_in_box(image, {kBound, box_height});
    }
    return fit_in_box(image, {kBound, kBound});
}

}  // namespace project::thelib::image
