#pragma once
// Decoded raster images (8-bit RGBA), loading by extension and the exact-size
// resamplers used by tracing and background removal.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/image/image_limits.h"

namespace project::thelib::image {

// Rows top to bottom, four bytes a pixel (R, G, B, A), straight alpha.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(std::size_t(w) * h * 4, 0) {}
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Fails with too_large_text beyond kMaxPixels.
Status check_size(std::uint64_t width, std::uint64_t height);

// The lower-case extensions load_image accepts.
bool is_accepted_extension(std::string_view lower_ext);

// An image file read whole, once: the decoders work on these bytes and never
// on the file, so a file changed meanwhile gives an error, not a fault.
struct ImageFile {
    std::string ext;  // lower case
    std::vector<std::uint8_t> bytes;
};
// Fails as load_image does for a missing, irregular or unaccepted file.
Result<ImageFile> read_image_file(const std::string& path);
// Refuses, before any pixel buffer, a declared size beyond the bound or one
// the file's bytes are too few to hold (a GIF's first frame counted through
// its codes).
Status check_declared(const ImageFile& file);
// check_declared, then the decoder the extension names; the content is never sniffed, so a PNG
// named .jpeg does not decode.
Result<Image> decode_image(const ImageFile& file);
// read_image_file, then decode_image.
Result<Image> load_image(const std::string& path);

// A quick reader for the plainest PNG files, tried before the image library:
// 8-bit grey, grey and alpha, RGB or RGBA, not interlaced, no transparency
// chunk, every chunk whole and sound. Anything else gives nothing, and the
// library reads the file (or refuses it with its own text); the pixels are
// those the library's path gives. Any PNG whose chunks it can walk fails here
// when it declares more pixels than kMaxPixels or than its image data can hold.
Result<std::optional<Image>> read_plain_png(const std::string& path);
Result<std::optional<Image>> read_plain_png(std::span<const std::uint8_t> file);

// Decoders of our own for formats the image library does not read.
Result<Image> decode_qoi(std::span<const std::uint8_t> data);
Result<Image> decode_tga(std::span<const std::uint8_t> data);
inline Result<Image> decode_qoi(const std::vector<std::uint8_t>& data) { return decode_qoi(std::span(data)); }
inline Result<Image> decode_tga(const std::vector<std::uint8_t>& data) { return decode_tga(std::span(data)); }

// Separable resampling to exactly width x height (both at least 1).
Image resize_lanczos3(const Image& src, std::uint32_t width, std::uint32_t height);
Image resize_triangle(const Image& src, std::uint32_t width, std::uint32_t height);
// The triangle resample of the image with its colour premultiplied by alpha,
// divided again afterwards, so transparent pixels do not bleed their colour.
Image resize_triangle_premultiplied(const Image& src, std::uint32_t width, std::uint32_t height);
// One channel, rows of src_width bytes; the same as any one channel of the
// RGBA resample of an opaque image.
std::vector<std::uint8_t> resize_triangle_grey(const std::uint8_t* grey, std::uint32_t src_width,
                                               std::uint32_t src_height, std::uint32_t width, std::uint32_t height);

struct Size {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const Size&) const = default;
};

// The largest size of the same aspect ratio that fits the box, each side
// rounded and at least 1.
Size fit_in_box(Size image, Size box);
// The size an image is traced at: at most 1024 on the longer side.
Size trace_size(Size image);

}  // namespace project::thelib::image
