#include "thelib/image/image.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <vips/vips.h>

#include "thelib/fs/file_path.h"
#include "thelib/text/text_case.h"

namespace project::thelib::image {

namespace {

enum class Decoder { vips, magick, qoi, tga, none };

struct Format {
    std::string_view ext;
    Decoder decoder;
    const char* loader;          // the image library's loader (vips and magick)
    std::string_view signature;  // checked before handing a file to the magick loader
    std::string_view name;
};

using namespace std::string_view_literals;

// One row per accepted extension. Formats read through the library's magick
// loader get their signature checked first, since that loader looks at the
// content itself and would read any format. pnm and farbfeld are accepted
// names without a decoder of their own extension, so they fail to decode.
const std::array<Format, 14> kFormats{{
    {"bmp", Decoder::magick, "magickload", "BM"sv, "BMP"},
    {"dds", Decoder::magick, "magickload", "DDS "sv, "DDS"},
    {"exr", Decoder::vips, "openexrload", {}, "OpenEXR"},
    {"farbfeld", Decoder::none, nullptr, {}, "farbfeld"},
    {"gif", Decoder::vips, "gifload", {}, "GIF"},
    {"hdr", Decoder::vips, "radload", {}, "Radiance HDR"},
    {"ico", Decoder::magick, "magickload", "\0\0\1\0"sv, "ICO"},
    {"jpeg", Decoder::vips, "jpegload", {}, "JPEG"},
    {"png", Decoder::vips, "pngload", {}, "PNG"},
    {"pnm", Decoder::none, nullptr, {}, "PNM"},
    {"qoi", Decoder::qoi, nullptr, {}, "QOI"},
    {"tga", Decoder::tga, nullptr, {}, "TGA"},
    {"tiff", Decoder::vips, "tiffload", {}, "TIFF"},
    {"webp", Decoder::vips, "webpload", {}, "WebP"},
}};

const Format* find_format(std::string_view lower_ext) {
    for (const auto& f : kFormats)
        if (f.ext == lower_ext) return &f;
    return nullptr;
}

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("quillmarsh");
        // Decoded images are used once; the operation cache would only hold memory.
        vips_cache_set_max(0);
    });
}

std::string vips_error_text() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "Failed to decode the image";
    return text;
}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsPtr = std::unique_ptr<VipsImage, Unref>;

// Replaces image by the result of op(image, &out) when it succeeds.
template <class Op>
bool step(VipsPtr& image, Op op) {
    VipsImage* out = nullptr;
    if (op(image.get(), &out) != 0) return false;
    image.reset(out);
    return true;
}

// Any decoded layout (grey, grey+alpha, RGB, RGBA; 8 or 16 bits or float;
// coded HDR) to 8-bit sRGB with alpha.
Result<Image> to_rgba8(VipsPtr image) {
    if (image->Coding != VIPS_CODING_NONE &&
        !step(image, [](VipsImage* in, VipsImage** out) { return vips_image_decode(in, out); }))
        return fail(vips_error_text());
    if (image->Type != VIPS_INTERPRETATION_sRGB) {
        // Layouts without a colour interpretation are taken as they are.
        if (!step(image, [](VipsImage* in, VipsImage** out) {
                return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
            }))
            vips_error_clear();
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR) {
        const bool wide = image->BandFmt == VIPS_FORMAT_USHORT;
        if (wide && !step(image, [](VipsImage* in, VipsImage** out) { return vips_rshift_const1(in, out, 8, nullptr); }))
            return fail(vips_error_text());
        if (!step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
            return fail(vips_error_text());
    }
    const int bands = image->Bands;
    if (bands < 1) return fail("Image without colour channels");
    const std::uint32_t w = static_cast<std::uint32_t>(image->Xsize), h = static_cast<std::uint32_t>(image->Ysize);
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(vips_image_write_to_memory(image.get(), &size), &g_free);
    if (!memory) return fail(vips_error_text());
    const auto* src = static_cast<const std::uint8_t*>(memory.get());
    if (size < std::size_t(w) * h * bands) return fail("Failed to decode the image");
    Image result(w, h);
    const std::size_t n = std::size_t(w) * h;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = src + i * bands;
        std::uint8_t* q = &result.rgba[i * 4];
        if (bands <= 2) {
            q[0] = q[1] = q[2] = p[0];
            q[3] = bands == 2 ? p[1] : 255;
        } else {
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
            q[3] = bands >= 4 ? p[3] : 255;
        }
    }
    return result;
}

Result<std::vector<std::uint8_t>> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::strerror(errno));
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(std::strerror(errno));
    return data;
}

Result<Image> load_with_library(const std::string& path, const Format& format) {
    init_vips();
    if (!format.signature.empty()) {
        auto data = read_all(path);
        if (!data) return fail(data.error());
        const auto& sig = format.signature;
        if (data->size() < sig.size() || !std::equal(sig.begin(), sig.end(), data->begin(),
                                                     [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }))
            return fail(fmt::format("Not a {} file", format.name));
    }
    VipsImage* out = nullptr;
    // Random access: the whole image is wanted, and some loaders cannot stream.
    if (vips_call(format.loader, path.c_str(), &out, "access", VIPS_ACCESS_RANDOM, nullptr) != 0 || !out)
        return fail(vips_error_text());
    return to_rgba8(VipsPtr(out));
}

}  // namespace

bool is_accepted_extension(std::string_view lower_ext) { return find_format(lower_ext) != nullptr; }

Result<Image> load_image(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("File does not exist: {}", path));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("Path is not a file: {}", path));
    const std::string ext = text_case::to_lower(file_path::split_file_path(path).ext);
    const Format* format = find_format(ext);
    if (!format) return fail(fmt::format("Unsupported image format: {}", ext));

    switch (format->decoder) {
        case Decoder::vips:
        case Decoder::magick:
            return load_with_library(path, *format);
        case Decoder::qoi:
        case Decoder::tga: {
            auto data = read_all(path);
            if (!data) return fail(data.error());
            return format->decoder == Decoder::qoi ? decode_qoi(*data) : decode_tga(*data);
        }
        case Decoder::none:
            break;
    }
    return fail(fmt::format("No image decoder for the extension: {}", ext));
}

}  // namespace project::thelib::image
