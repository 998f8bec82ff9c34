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
const std::array<Format, 17> kFormats{{
    {"bmp", Decoder::magick, "magickload", "BM"sv, "BMP"},
    {"dds", Decoder::magick, "magickload", "DDS "sv, "DDS"},
    {"exr", Decoder::vips, "openexrload", {}, "OpenEXR"},
    {"farbfeld", Decoder::none, nullptr, {}, "farbfeld"},
    {"gif", Decoder::vips, "gifload", {}, "GIF"},
    {"hdr", Decoder::vips, "radload", {}, "Radiance HDR"},
    {"ico", Decoder::magick, "magickload", "\0\0\1\0"sv, "ICO"},
    {"jpe", Decoder::vips, "jpegload", {}, "JPEG"},
    {"jpeg", Decoder::vips, "jpegload", {}, "JPEG"},
    {"jpg", Decoder::vips, "jpegload", {}, "JPEG"},
    {"png", Decoder::vips, "pngload", {}, "PNG"},
    {"pnm", Decoder::none, nullptr, {}, "PNM"},
    {"qoi", Decoder::qoi, nullptr, {}, "QOI"},
    {"tga", Decoder::tga, nullptr, {}, "TGA"},
    {"tif", Decoder::vips, "tiffload", {}, "TIFF"},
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
        // With several workers, a decoder's failure in one of them can go
        // unreported and a file cut short comes out padded. Decoders read in
        // order on one thread anyway.
        vips_concurrency_set(1);
    });
}

// libvips keeps one error buffer for the whole process. Work that can fail
// runs inside a section: one at a time, the buffer cleared on entry and on
// exit, so the text a failure reads is its own call's.
class VipsSection {
public:
    VipsSection() : lock_(mutex()) { vips_error_clear(); }
    ~VipsSection() { vips_error_clear(); }
    VipsSection(const VipsSection&) = delete;
    VipsSection& operator=(const VipsSection&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> lock_;
};

// Read inside a VipsSection. Some loaders only warn about what they refuse;
// `otherwise` stands in for their silence.
std::string vips_error_text(std::string_view otherwise = "Failed to decode the image") {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = otherwise;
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
    std::uint8_t* q = result.rgba.data();
    // One loop per layout, each simple enough to run at memory speed.
    if (bands == 4) {
        std::memcpy(q, src, n * 4);
    } else if (bands == 3) {
        for (std::size_t i = 0; i < n; ++i, src += 3, q += 4) q[0] = src[0], q[1] = src[1], q[2] = src[2], q[3] = 255;
    } else if (bands > 4) {
        for (std::size_t i = 0; i < n; ++i, src += bands, q += 4) q[0] = src[0], q[1] = src[1], q[2] = src[2], q[3] = src[3];
    } else if (bands == 2) {
        for (std::size_t i = 0; i < n; ++i, src += 2, q += 4) q[0] = q[1] = q[2] = src[0], q[3] = src[1];
    } else {
        for (std::size_t i = 0; i < n; ++i, ++src, q += 4) q[0] = q[1] = q[2] = src[0], q[3] = 255;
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

Result<Image> load_with_library(const std::string& path, const Format& format, std::uint64_t file_size) {
    // libvips takes an empty file for a pipe and aborts the process on it.
    if (file_size == 0) return fail(fmt::format("Not a {} file", format.name));
    init_vips();
    if (!format.signature.empty()) {
        auto data = read_all(path);
        if (!data) return fail(data.error());
        const auto& sig = format.signature;
        if (data->size() < sig.size() || !std::equal(sig.begin(), sig.end(), data->begin(),
                                                     [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }))
            return fail(fmt::format("Not a {} file", format.name));
    }
    const VipsSection section;
    VipsImage* out = nullptr;
    // Random access: the whole image is wanted, and some loaders cannot stream.
    // The loader reads only the header here; pixels are decoded when asked for,
    // and a file cut short fails then instead of coming out padded.
    if (vips_call(format.loader, path.c_str(), &out, "access", VIPS_ACCESS_RANDOM, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                  nullptr) != 0 ||
        !out)
        return fail(vips_error_text(fmt::format("Not a {} file", format.name)));
    VipsPtr loaded(out);
    TRY(check_size(std::uint64_t(std::max(loaded->Xsize, 0)), std::uint64_t(std::max(loaded->Ysize, 0))));
    return to_rgba8(std::move(loaded));
}

}  // namespace

bool is_accepted_extension(std::string_view lower_ext) { return find_format(lower_ext) != nullptr; }

Status check_size(std::uint64_t width, std::uint64_t height) {
    if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels)
        return fail(fmt::format("Image too large: {} \u00d7 {}", width, height));
    return {};
}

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
            if (format->ext == "png") {
                auto plain = TRY(read_plain_png(path));
                if (plain) return std::move(*plain);
            }
            return load_with_library(path, *format, std::uint64_t(st.st_size));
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
