// Separable convolution resampling to an exact size, and the size rules.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "thelib/base/parallel.h"
#include "thelib/image/image.h"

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

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Samples of C channels a pixel resampled from sw x sh to width x height:
// a horizontal pass into floats, then the vertical pass into bytes. Rows are
// spread over the cores, each sample summed in the same order. row_of(y, buf)
// gives source row y, in place or written into buf (sw x C bytes).
template <int C, class RowOf>
std::vector<std::uint8_t> resample(std::uint32_t sw, std::uint32_t sh, RowOf row_of, std::uint32_t width,
                                   std::uint32_t height, const Kernel& kernel) {
    const Taps hx = make_taps(sw, width, kernel);
    std::vector<float> mid(std::size_t(width) * sh * C);
    parallel::for_ranges(sh, kRowsPerThread, [&](std::size_t y0, std::size_t y1) {
        std::vector<std::uint8_t> buf(std::size_t(sw) * C);
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = row_of(y, buf.data());
            float* out = &mid[y * width * C];
            for (std::uint32_t x = 0; x < width; ++x) {
                float acc[C] = {};
                const float* w = &hx.weights[hx.offset[x]];
                const std::uint8_t* p = row + std::size_t(hx.first[x]) * C;
                for (std::uint32_t k = 0; k < hx.count[x]; ++k, p += C)
                    for (int c = 0; c < C; ++c) acc[c] += w[k] * p[c];
                for (int c = 0; c < C; ++c) out[x * C + c] = acc[c];
            }
        }
    });
    const Taps vy = make_taps(sh, height, kernel);
    const std::size_t stride = std::size_t(width) * C;
    std::vector<std::uint8_t> dst(stride * height);
    parallel::for_ranges(height, kRowsPerThread, [&](std::size_t y0, std::size_t y1) {
        std::vector<float> acc(stride);
        for (std::size_t y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = &vy.weights[vy.offset[y]];
            for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
                const float* row = &mid[(vy.first[y] + k) * stride];
                for (std::size_t i = 0; i < stride; ++i) acc[i] += w[k] * row[i];
            }
            std::uint8_t* out = &dst[y * stride];
            for (std::size_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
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
