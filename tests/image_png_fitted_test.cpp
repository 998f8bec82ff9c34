/*
 * Checks the PNG reader that shrinks while decoding against reading the whole image and resizing
 * it afterwards. Files are built two ways: libvips saves generated samples with every row filter
 * allowed, and png_of assembles an RGB file by hand from chosen filtered rows so a bad filter byte
 * can be planted. Both readers answer a result holding an optional image, where an empty optional
 * means the file is left to the library. A red-only fitted read must give grey pixels unless the
 * file has alpha. Last, the row-wise Lanczos resamplers are checked against the whole-image one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vips/vips.h>
#include <zlib.h>

#include "test_env.h"
#include "thelib/image/image.h"
#include "thelib/image/png_read.h"
#include "thelib/image/resize.h"

namespace {

namespace image = project::thelib::image;
namespace fs = std::filesystem;
using image::Image;
using image::Size;
using project::Result;

// Noise with runs and ramps, so every filter type turns up.
std::vector<std::uint8_t> samples(int bands, std::uint32_t w, std::uint32_t h) {
    // The size_t cast keeps w*h*bands from overflowing 32 bits.
    std::vector<std::uint8_t> px(std::size_t(w) * h * bands);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < px.size(); ++i) {
        // Linear congruential step seeded at 7, so each call gives the same bytes.
        seed = seed * 1103515245u + 12345u;
        const std::size_t pixel = i / bands;
        // Pixels whose index divided by 5 is a multiple of 4 take the seed's top byte, giving five
        // noisy pixels in every twenty; the rest form a ramp of 5 per column, 3 per row and 60 per
        // band, cut to a byte. Example: bands 3, w 1301, i 17 is pixel 5 band 2, so 25 + 0 + 120 =
        // 145.
        px[i] = (pixel / 5) % 4 == 0 ? std::uint8_t(seed >> 24) : std::uint8_t(pixel % w * 5 + pixel / w * 3 + i % bands * 60);
    }
    return px;
}

// The quick reader's image, or nothing where it leaves the file to the
// library; a refusal fails the test.
std::optional<Image> taken(Result<std::optional<Image>> read) {
    // A failed read fails the test, but an empty image is passed back, so callers tell a refusal
    // from a fallback.
    EXPECT_TRUE(read) << read.error();
    return read ? std::move(*read) : std::nullopt;
}
std::optional<Image> quick(const std::string& path) { return taken(image::read_plain_png(path)); }
std::optional<Image> quick_fitted(const std::string& path, Size (*fit)(Size), bool red_only = false) {
    return taken(image::read_plain_png_fitted(path, fit, red_only));
}

class FittedPng : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        // libvips must be initialised before save calls it.
        ASSERT_EQ(vips_init("image_png_fitted_test"), 0);
    }

    fs::path save(int bands, std::uint32_t w, std::uint32_t h) {
        const auto px = samples(bands, w, h);
        // The sample bytes are copied into the libvips image, so px may go once it is made.
        VipsImage* v = vips_image_new_from_memory_copy(px.data(), px.size(), int(w), int(h), bands, VIPS_FORMAT_UCHAR);
        EXPECT_NE(v, nullptr);
        v->Type = bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
        const fs::path path = home() / (std::to_string(bands) + "-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
        // Every filter type is allowed, so the encoder may pick a different one per row, which the
        // fitted reader must then undo.
        const int rc = vips_pngsave(v, path.c_str(), "filter", VIPS_FOREIGN_PNG_FILTER_ALL, nullptr);
        g_object_unref(v);
        EXPECT_EQ(rc, 0) << vips_error_buffer();
        return path;
    }
};

// The shrink done while decoding gives the bytes of the read and the shrink
// one after the other: each layout, wide and tall (enlarged) images, enough
// rows for many bands; in black and white (red only) as well.
TEST_F(FittedPng, SameAsReadingThenResizing) {
    struct Case {
        int bands;
        std::uint32_t w, h;
    };
    for (const Case c : {Case{1, 1301, 37}, Case{2, 1100, 45}, Case{3, 2103, 703}, Case{4, 1299, 41},
                         Case{3, 33, 1100}}) {
        const fs::path path = save(c.bands, c.w, c.h);
        const auto whole = quick(path.string());
        ASSERT_TRUE(whole) << path;
        const Size size = image::trace_size({c.w, c.h});
        // Were the size unchanged, the fitted read would just be the plain read and the comparison
        // would test no shrinking.
        ASSERT_NE(size, (Size{c.w, c.h}));
        const Image expected = image::resize_lanczos3(*whole, size.width, size.height);

        const auto fitted = quick_fitted(path.string(), image::trace_size);
        ASSERT_TRUE(fitted) << path;
        EXPECT_EQ(fitted->width, size.width);
        EXPECT_EQ(fitted->height, size.height);
        EXPECT_EQ(fitted->rgba, expected.rgba) << path;

        const auto red = quick_fitted(path.string(), image::trace_size, true);
        ASSERT_TRUE(red) << path;
        ASSERT_EQ(red->rgba.size(), expected.rgba.size());
        // With alpha the red-only request is not applied, and every channel must match the full
        // resample.
        if (c.bands == 2 || c.bands == 4) {
            EXPECT_EQ(red->rgba, expected.rgba) << "alpha keeps every channel: " << path;
            continue;
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < red->rgba.size(); i += 4) {
            const std::uint8_t* p = &red->rgba[i];
            // Without alpha each pixel must be grey: red equal to the full resample's red, green
            // and blue copying red, alpha 255, and the full resample opaque too.
            wrong += p[0] != expected.rgba[i] || p[1] != p[0] || p[2] != p[0] || p[3] != 255 || expected.rgba[i + 3] != 255;
        }
        EXPECT_EQ(wrong, 0u) << path;
    }
}

TEST_F(FittedPng, SizeKeptIsThePlainRead) {
    // At 300x200 trace_size keeps the size, so no shrink runs and even a red-only read gives the
    // plain read's full colour bytes.
    const fs::path path = save(3, 300, 200);
    const auto fitted = quick_fitted(path.string(), image::trace_size, true);
    const auto whole = quick(path.string());
    ASSERT_TRUE(fitted && whole);
    EXPECT_EQ(fitted->width, 300u);
    EXPECT_EQ(fitted->rgba, whole->rgba);
}

std::uint32_t crc_of(const std::string& bytes) {
    return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// Four bytes, most significant first, as PNG stores lengths and CRCs.
std::string be(std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string chunk(const std::string& type, const std::string& body) {
    // Laid out as body length, type, body, then the CRC over type and body.
    return be(std::uint32_t(body.size())) + type + body + be(crc_of(type + body));
}

// An RGB PNG of the given filtered rows, every chunk sound.
std::string png_of(std::uint32_t w, std::uint32_t h, const std::string& rows) {
    // compressBound is the most the output can take; the buffer is then cut to the size compress2
    // reports.
    uLongf size = compressBound(uLong(rows.size()));
    std::string z(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                        uLong(rows.size()), 6),
              Z_OK);
    z.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be(w) + be(h) + std::string("\x08\x02\0\0\0", 5)) +
           chunk("IDAT", z) + chunk("IEND", "");
}

// A filter type that does not exist, found while the shrink is running, lets
// the shrink finish and leaves the file to the library.
TEST_F(FittedPng, UnknownFilterMidwayGivesNothing) {
    // 1500x300 RGB gives enough rows for the shrink to be under way when a bad row is met.
    const std::uint32_t w = 1500, h = 300;
    const auto px = samples(3, w, h);
    std::string rows;
    for (std::uint32_t y = 0; y < h; ++y) {
        rows += char(y % 5 == 4 ? 2 : y % 5);  // none, sub, up, average, up
        rows.append(reinterpret_cast<const char*>(&px[std::size_t(y) * w * 3]), std::size_t(w) * 3);
    }
    testsupport::write_file(home() / "good.png", png_of(w, h, rows));
    const auto good = quick_fitted((home() / "good.png").string(), image::trace_size);
    ASSERT_TRUE(good);
    const auto whole = quick((home() / "good.png").string());
    ASSERT_TRUE(whole);
    // The hand-made file with valid filters must take the fitted path and match the plain read's
    // resample, so each bad file below differs from it by one byte.
    EXPECT_EQ(good->rgba, image::resize_lanczos3(*whole, good->width, good->height).rgba);

    for (const std::uint32_t bad_row : {0u, 200u, h - 1}) {
        std::string broken = rows;
        // Each row is one filter byte then w*3 sample bytes, so row r's filter byte sits at
        // r*(w*3+1); for row 200 that is 200*4501 = 900200. Rows 0, 200 and 299 hit the first, a
        // middle and the last row.
        broken[std::size_t(bad_row) * (w * 3 + 1)] = 5;
        testsupport::write_file(home() / "bad.png", png_of(w, h, broken));
        // Both reads must still succeed inside taken, only without an image.
        EXPECT_FALSE(quick_fitted((home() / "bad.png").string(), image::trace_size)) << bad_row;
        EXPECT_FALSE(quick_fitted((home() / "bad.png").string(), image::trace_size, true)) << bad_row;
    }
}

// One sample a pixel gives each channel of the RGBA resample of an opaque
// image: shrunk and enlarged, widths that leave part of a group of four.
TEST(ResizeRows, OneSampleMatchesEachChannel) {
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    // Target widths 1021, 1023, 1026 and 1 leave 1, 3, 2 and 1 pixels past a multiple of four.
    for (const Case c : {Case{1031, 77, 1021, 9}, Case{2049, 130, 1023, 65}, Case{13, 200, 1026, 401},
                         Case{7, 5, 1, 1}}) {
        Image src(c.sw, c.sh);
        const auto px = samples(3, c.sw, c.sh);
        for (std::size_t i = 0; i < std::size_t(c.sw) * c.sh; ++i) {
            for (int k = 0; k < 3; ++k) src.rgba[i * 4 + k] = px[i * 3 + k];
            // Alpha is set opaque, since the per-channel comparison below is made for an opaque
            // image.
            src.rgba[i * 4 + 3] = 255;
        }
        const Image whole = image::resize_lanczos3(src, c.w, c.h);
        // This source ignores the scratch buffer and points straight at row y of src, starting
        // from x 0.
        const image::RowSource rgba_rows = [&](std::size_t y, std::uint8_t*) { return src.at(0, std::uint32_t(y)); };
        EXPECT_EQ(image::resize_lanczos3_rows(c.sw, c.sh, rgba_rows, c.w, c.h).rgba, whole.rgba);
        for (int k = 0; k < 4; ++k) {
            // Copies channel k of row y into the buffer the resampler provides, one byte a pixel,
            // and hands that buffer back.
            const image::RowSource one = [&](std::size_t y, std::uint8_t* buf) -> const std::uint8_t* {
                for (std::uint32_t x = 0; x < c.sw; ++x) buf[x] = src.at(x, std::uint32_t(y))[k];
                return buf;
            };
            const auto got = image::resize_lanczos3_grey_rows(c.sw, c.sh, one, c.w, c.h);
            // One byte a pixel here against four in the RGBA result.
            ASSERT_EQ(got.size() * 4, whole.rgba.size());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < got.size(); ++i) wrong += got[i] != whole.rgba[i * 4 + k];
            EXPECT_EQ(wrong, 0u) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h << " channel " << k;
        }
    }
}

}  // namespace
