// Separable convolution resampling to an exact size, and the size rules.
#include <algorithm>
#include <cmath>
#include <numbers>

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

Image resize(const Image& src, std::uint32_t width, std::uint32_t height, const Kernel& kernel) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (src.width == 0 || src.height == 0) return Image(width, height);
    if (src.width == width && src.height == height) return src;

    // Horizontal pass into floats, then the vertical pass into bytes.
    const Taps hx = make_taps(src.width, width, kernel);
    std::vector<float> mid(std::size_t(width) * src.height * 4);
    for (std::uint32_t y = 0; y < src.height; ++y) {
        const std::uint8_t* row = src.at(0, y);
        float* out = &mid[std::size_t(y) * width * 4];
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &hx.weights[hx.offset[x]];
            const std::uint8_t* p = row + std::size_t(hx.first[x]) * 4;
            for (std::uint32_t k = 0; k < hx.count[x]; ++k, p += 4)
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
        }
    }
    const Taps vy = make_taps(src.height, height, kernel);
    Image dst(width, height);
    const std::size_t stride = std::size_t(width) * 4;
    std::vector<float> acc(stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &vy.weights[vy.offset[y]];
        for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
            const float* row = &mid[(vy.first[y] + k) * stride];
            for (std::size_t i = 0; i < stride; ++i) acc[i] += w[k] * row[i];
        }
        std::uint8_t* out = dst.at(0, y);
        for (std::size_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
    }
    return dst;
}

}  // namespace

Image resize_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height) {
    return resize(src, width, height, kLanczos3);
}

Image resize_triangle(const Image& src, std::uint32_t width, std::uint32_t height) {
    return resize(src, width, height, kTriangle);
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
