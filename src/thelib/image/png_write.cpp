#include "thelib/image/png_write.h"

#include <csetjmp>
#include <string_view>

#include <png.h>

#include "thelib/fs/file_io.h"

namespace project::thelib::png_write {

namespace {

constexpr const char* kEncodeError = "Failed to encode png data";

int color_type_of(Channels channels) {
    switch (channels) {
    case Channels::grey: return PNG_COLOR_TYPE_GRAY;
    case Channels::grey_alpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Channels::rgb: return PNG_COLOR_TYPE_RGB;
    case Channels::rgba: return PNG_COLOR_TYPE_RGBA;
    }
    return PNG_COLOR_TYPE_RGBA;
}

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");
}

void no_flush(png_structp) {}

// libpng reports through longjmp; the message is not needed for the fixed text.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Kept apart from encode() so that nothing with a destructor lives in the
// frame that setjmp returns to.
bool encode_rows(const Pixels& pixels, std::size_t stride, std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, color_type_of(pixels.channels), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < pixels.height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.data + y * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(const Pixels& pixels) {
    const std::size_t row = std::size_t{pixels.width} * static_cast<std::size_t>(pixels.channels);
    const std::size_t stride = pixels.stride ? pixels.stride : row;
    // PNG forbids empty images; libpng also bounds each side to 2^31 - 1.
    if (pixels.width == 0 || pixels.height == 0 || pixels.width > 0x7fffffffu || pixels.height > 0x7fffffffu ||
        !pixels.data || stride < row)
        return fail(kEncodeError);
    std::vector<std::uint8_t> out;
    out.reserve(row * pixels.height / 4 + 1024);
    if (!encode_rows(pixels, stride, out)) return fail(kEncodeError);
    return out;
}

Status write_file(const std::string& path, const Pixels& pixels) {
    auto bytes = encode(pixels);
    if (!bytes) return fail(bytes.error());
    return file_io::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace project::thelib::png_write
