#include "thelib/ml/image_rmbg.h"
#include "thelib/proc/tool_lookup.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "thelib/fs/file_io.h"
#include "thelib/text/log.h"

namespace project::thelib::image_rmbg {

using image::Image;

Poisonable<std::optional<Model>> RMBG_MODEL;

namespace {

constexpr std::string_view kTarget = "project::thelib::image_rmbg";
constexpr std::uint32_t kSide = 1024;


std::uint8_t saturate(float v) {
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return std::uint8_t(v);
}

// The runtime's text names the file as it was given; the user knows it by its path.
std::string named_as(std::string text, const std::string& given, const std::string& path) {
    for (auto at = text.find(given); at != std::string::npos; at = text.find(given, at + path.size()))
        text.replace(at, given.size(), path);
    return text;
}

}  // namespace

Result<Image> remove_with_session(onnx_runtime::Session& session, const Image& img) {
    if (img.width == 0) return fail("Incorrect image width");
    if (img.height == 0) return fail("Incorrect image height");
    const Image scaled = image::resize_triangle_premultiplied(img, kSide, kSide);

    const std::size_t plane = std::size_t(kSide) * kSide;
    // Each byte's value once; the planes are then filled in order.
    float value[256];
    for (int v = 0; v < 256; ++v) value[v] = (v / 255.0f - 0.5f) / 1.0f;
    std::vector<float> input(plane * 3);
    for (int c = 0; c < 3; ++c) {
        const std::uint8_t* from = scaled.rgba.data() + c;
        float* to = input.data() + c * plane;
        for (std::size_t i = 0; i < plane; ++i) to[i] = value[from[i * 4]];
    }

    auto out = session.run("input", input, {1, 3, kSide, kSide}, "output");
    if (!out) return fail(out.error());
    // The first batch and channel; a smaller tensor leaves no whole plane.
    const auto& dims = out->dims;
    if (dims.size() < 2 || dims[dims.size() - 1] != kSide || dims[dims.size() - 2] != kSide || out->data.size() < plane)
        return fail("Should be OK");
    const auto [lo, hi] = std::minmax_element(out->data.begin(), out->data.begin() + plane);
    const float min = *lo, max = *hi;

    // The mask is opaque grey, so its one channel resamples alone.
    std::vector<std::uint8_t> mask(plane);
    for (std::size_t i = 0; i < plane; ++i) mask[i] = saturate((out->data[i] - min) / (max - min) * 255.0f);
    const auto back = image::resize_triangle_grey(mask.data(), kSide, kSide, img.width, img.height);
    if (back.size() < std::size_t(img.width) * img.height) return fail("Somehow image was resized to incorrect size");

    Image result = img;
    for (std::size_t i = 0; i < back.size(); ++i) result.rgba[i * 4 + 3] = back[i];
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
        // A FIFO or a device would hold the lock, and every later removal, for
        // ever: only a regular file is opened, and the runtime reads that very
        // file through its descriptor, whatever the name comes to mean.
        auto model = file_io::open_regular_read(*model_path);
        if (!model) return fail(model.error());
        const std::string opened = "/proc/self/fd/" + std::to_string(model->get());
        auto session = onnx_runtime::Session::create(opened);
        if (!session) return fail(named_as(session.error(), opened, *model_path));
        held->emplace(Model{std::move(*session)});
        log::info(kTarget, "AI Model loaded: {}", kModelTool);
    }
    auto result = remove_with_session((*held)->session, img);
    if (!result) return fail(fmt::format("Failed to remove background: {}", result.error()));
    return result;
}

}  // namespace project::thelib::image_rmbg
