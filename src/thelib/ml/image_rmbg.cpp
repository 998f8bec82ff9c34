#include "thelib/ml/image_rmbg.h"
#include "thelib/proc/tool_lookup.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "thelib/text/log.h"

namespace project::thelib::image_rmbg {

using image::Image;

Poisonable<std::optional<Model>> RMBG_MODEL;

namespace {

constexpr std::string_view kTarget = "project::thelib::image_rmbg";
constexpr std::uint32_t kSide = 1024;


// Resampled with colour weighted by alpha, so transparent pixels do not bleed
// their colour into their neighbours.
Result<Image> resize_premultiplied(const Image& src, std::uint32_t width, std::uint32_t height) {
    if (width == 0) return fail("Incorrect target image width");
    if (height == 0) return fail("Incorrect target image height");
    Image pre = src;
    for (std::size_t i = 0; i < pre.rgba.size(); i += 4) {
        const unsigned a = pre.rgba[i + 3];
        for (int c = 0; c < 3; ++c) pre.rgba[i + c] = std::uint8_t((pre.rgba[i + c] * a + 127) / 255);
    }
    Image out = image::resize_triangle(pre, width, height);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        const unsigned a = out.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            out.rgba[i + c] = a == 0 ? 0 : std::uint8_t(std::min(255u, (out.rgba[i + c] * 255u + a / 2) / a));
    }
    return out;
}

std::uint8_t saturate(float v) {
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return std::uint8_t(v);
}

}  // namespace

Result<Image> remove_with_session(onnx_runtime::Session& session, const Image& img) {
    if (img.width == 0) return fail("Incorrect image width");
    if (img.height == 0) return fail("Incorrect image height");
    auto scaled = resize_premultiplied(img, kSide, kSide);
    if (!scaled) return fail(scaled.error());

    const std::size_t plane = std::size_t(kSide) * kSide;
    std::vector<float> input(plane * 3);
    for (std::size_t i = 0; i < plane; ++i)
        for (int c = 0; c < 3; ++c) input[c * plane + i] = (scaled->rgba[i * 4 + c] / 255.0f - 0.5f) / 1.0f;

    auto out = session.run("input", input, {1, 3, kSide, kSide}, "output");
    if (!out) return fail(out.error());
    // The first batch and channel; a smaller tensor leaves no whole plane.
    const auto& dims = out->dims;
    if (dims.size() < 2 || dims[dims.size() - 1] != kSide || dims[dims.size() - 2] != kSide || out->data.size() < plane)
        return fail("Should be OK");
    const auto [lo, hi] = std::minmax_element(out->data.begin(), out->data.begin() + plane);
    const float min = *lo, max = *hi;

    Image mask(kSide, kSide);
    for (std::size_t i = 0; i < plane; ++i) {
        const std::uint8_t v = saturate((out->data[i] - min) / (max - min) * 255.0f);
        mask.rgba[i * 4] = mask.rgba[i * 4 + 1] = mask.rgba[i * 4 + 2] = v;
        mask.rgba[i * 4 + 3] = 255;
    }
    auto back = resize_premultiplied(mask, img.width, img.height);
    if (!back) return fail(back.error());
    if (back->rgba.size() < std::size_t(img.width) * img.height * 4) return fail("Somehow image was resized to incorrect size");

    Image result = img;
    for (std::size_t i = 0; i < result.rgba.size(); i += 4) result.rgba[i + 3] = back->rgba[i];
    return result;
}

Result<Image> remove_background(const Image& img) {
    auto available = tool_lookup::check_tool_available(kModelTool);
    if (!available) return fail(available.error());
    if (!*available) {
        std::string text = fmt::format("Tool `{}` not available, please install it first.", kModelTool);
        log::error(kTarget, "{}", text);
        return fail(text);
    }
    auto model_path = tool_lookup::get_bin_path(kModelTool);
    if (!model_path) return fail(model_path.error());

    // Taken whatever an earlier holder left behind.
    auto held = RMBG_MODEL.lock();
    if (!held->has_value()) {
        auto session = onnx_runtime::Session::create(*model_path);
        if (!session) return fail(session.error());
        held->emplace(Model{std::move(*session)});
        log::info(kTarget, "AI Model loaded: {}", kModelTool);
    }
    auto result = remove_with_session((*held)->session, img);
    if (!result) return fail(fmt::format("Failed to remove background: {}", result.error()));
    return result;
}

}  // namespace project::thelib::image_rmbg
