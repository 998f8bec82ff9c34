#pragma once
// Decodes PNG bytes with libpng into 16-bit RGBA, exactly: palettes, tRNS and
// low bit depths are expanded, 8-bit samples widened as k·257, no gamma applied.
// Two files show the same image when their decodes are equal.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

namespace testsupport {

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> rgba;
    // The 8-bit RGBA of one pixel.
    std::vector<int> at(std::uint32_t x, std::uint32_t y) const {
        const auto* p = &rgba[(std::size_t{y} * width + x) * 4];
        return {p[0] >> 8, p[1] >> 8, p[2] >> 8, p[3] >> 8};
    }
    bool operator==(const DecodedPng&) const = default;
};

namespace png_decode_detail {
struct Source {
    const std::string* bytes;
    std::size_t at;
};
inline void read(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (s->at + n > s->bytes->size()) png_error(png, "short");
    std::memcpy(out, s->bytes->data() + s->at, n);
    s->at += n;
}
inline void quiet(png_structp, png_const_charp) {}
}  // namespace png_decode_detail

// Checksum errors in ancillary chunks are tolerated, as the optimiser does.
inline std::optional<DecodedPng> decode_png(const std::string& bytes) {
    using namespace png_decode_detail;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
    png_infop info = png_create_info_struct(png);
    Source src{&bytes, 0};
    DecodedPng out;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &src, read);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    png_set_user_limits(png, 1u << 16, 1u << 16);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    std::vector<png_byte> raw(out.rgba.size() * 2);
    for (std::uint32_t y = 0; y < out.height; ++y) rows.push_back(raw.data() + std::size_t{y} * out.width * 8);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (std::size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = static_cast<std::uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
    return out;
}

}  // namespace testsupport
