#include "thelib/image/image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <vips/vips.h>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/image/image_checks.h"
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

// The library's loaders take the bytes, never the file: a file that another
// process cuts short while it is mapped would take the whole process down.
// A loader without a buffer form gets a sealed memory file of them.
Result<VipsPtr> load_header(const Format& format, std::span<const std::uint8_t> bytes, VipsFailOn fail_on) {
    VipsImage* out = nullptr;
    // Random access: the whole image is wanted, and some loaders cannot stream.
    // The loader reads only the header here; pixels are decoded when asked for,
    // and a file cut short fails then instead of coming out padded.
    const std::string buffer_loader = std::string(format.loader) + "_buffer";
    if (vips_type_find("VipsOperation", buffer_loader.c_str()) != 0) {
        VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
        const int rc = vips_call(buffer_loader.c_str(), blob, &out, "access", VIPS_ACCESS_RANDOM, "fail_on", fail_on,
                                 nullptr);
        vips_area_unref(VIPS_AREA(blob));
        if (rc != 0 || !out) return fail(vips_error_text(fmt::format("Not a {} file", format.name)));
        return VipsPtr(out);
    }
    UniqueFd memory(::memfd_create("quillmarsh-image", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memory) return fail(last_os_error());
    TRY(file_io::write_all(memory.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return fail(last_os_error());
    const std::string path = fmt::format("/proc/self/fd/{}", memory.get());
    if (vips_call(format.loader, path.c_str(), &out, "access", VIPS_ACCESS_RANDOM, "fail_on", fail_on, nullptr) != 0 ||
        !out)
        return fail(vips_error_text(fmt::format("Not a {} file", format.name)));
    VipsPtr loaded(out);
    // The pixels are wanted now, while the memory file is open.
    if (vips_image_wio_input(loaded.get()) != 0) return fail(vips_error_text());
    return loaded;
}

Result<Image> load_with_library(const Format& format, std::span<const std::uint8_t> bytes) {
    // libvips takes an empty file for a pipe and aborts the process on it.
    if (bytes.empty()) return fail(fmt::format("Not a {} file", format.name));
    init_vips();
    if (!format.signature.empty()) {
        const auto& sig = format.signature;
        if (bytes.size() < sig.size() || !std::equal(sig.begin(), sig.end(), bytes.begin(),
                                                     [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }))
            return fail(fmt::format("Not a {} file", format.name));
    }
    const VipsSection section;
    auto decode = [&](VipsFailOn fail_on) -> Result<Image> {
        VipsPtr loaded = TRY(load_header(format, bytes, fail_on));
        TRY(check_size(std::uint64_t(std::max(loaded->Xsize, 0)), std::uint64_t(std::max(loaded->Ysize, 0))));
        return to_rgba8(std::move(loaded));
    };
    if (format.name != "JPEG") return decode(VIPS_FAIL_ON_TRUNCATED);
    TRY(checks::check_jpeg_data(bytes));
    // The JPEG decoder only warns about scan data that ends before the last
    // block and fills the rest with grey. A file it warns about is looked at
    // again: a cut one fails, one with only harmless faults is decoded anyway.
    auto strict = decode(VIPS_FAIL_ON_WARNING);
    if (strict) return strict;
    switch (checks::scan_jpeg(bytes)) {
        case checks::JpegFaults::cut:
            return fail("JPEG data ends early");
        case checks::JpegFaults::harmless:
            return decode(VIPS_FAIL_ON_TRUNCATED);
        case checks::JpegFaults::none:
        case checks::JpegFaults::broken:
            break;
    }
    return strict;
}

}  // namespace

bool is_accepted_extension(std::string_view lower_ext) { return find_format(lower_ext) != nullptr; }

Status check_size(std::uint64_t width, std::uint64_t height) {
    if (!within_bound(width, height)) return fail(too_large_text(width, height));
    return {};
}

Result<ImageFile> read_image_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(fmt::format("File does not exist: {}", path));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("Path is not a file: {}", path));
    ImageFile file;
    file.ext = text_case::to_lower(file_path::split_file_path(path).ext);
    const Format* format = find_format(file.ext);
    if (!format) return fail(fmt::format("Unsupported image format: {}", file.ext));
    if (format->decoder == Decoder::none) return fail(fmt::format("No image decoder for the extension: {}", file.ext));
    UniqueFd fd = TRY(file_io::open_regular_read(path));
    // Whatever the file holds by the time each read returns: one that shrinks
    // or grows meanwhile gives fewer or more bytes, never a fault.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) file.bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const std::size_t n = TRY(file_io::read_up_to(fd.get(), reinterpret_cast<char*>(buf), sizeof buf));
        file.bytes.insert(file.bytes.end(), buf, buf + n);
        if (n < sizeof buf) return file;
    }
}

Status check_declared(const ImageFile& file) { return checks::check_declared(file.ext, file.bytes); }

Result<Image> decode_image(const ImageFile& file) {
    const Format* format = find_format(file.ext);
    if (!format) return fail(fmt::format("Unsupported image format: {}", file.ext));
    // The quick reader holds any PNG it can walk against its image data itself.
    if (format->ext == "png") {
        auto plain = TRY(read_plain_png(file.bytes));
        if (plain) return std::move(*plain);
    }
    TRY(check_declared(file));
    switch (format->decoder) {
        case Decoder::vips:
        case Decoder::magick:
            return load_with_library(*format, file.bytes);
        case Decoder::qoi:
            return decode_qoi(file.bytes);
        case Decoder::tga:
            return decode_tga(file.bytes);
        case Decoder::none:
            break;
    }
    return fail(fmt::format("No image decoder for the extension: {}", file.ext));
}

Result<Image> load_image(const std::string& path) { return decode_image(TRY(read_image_file(path))); }

}  // namespace project::thelib::image
