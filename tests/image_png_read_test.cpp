#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vips/vips.h>

#include "test_env.h"
#include "thelib/image/image.h"

namespace {

namespace image = project::thelib::image;
namespace fs = std::filesystem;

class PlainPng : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        ASSERT_EQ(vips_init("image_png_read_test"), 0);
    }

    // Noise with runs and ramps, so the encoder's adaptive filtering picks every filter type.
    fs::path save(int bands, std::uint32_t w, std::uint32_t h, const std::string& name, bool interlace = false,
                  bool palette = false, int bitdepth = 8) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * bands);
        std::uint32_t seed = 99;
        for (std::size_t i = 0; i < px.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t pixel = i / bands;
            px[i] = (pixel / 7) % 3 == 0 ? std::uint8_t(seed >> 24) : std::uint8_t(pixel % w * 3 + i % bands * 40);
        }
        VipsImage* v = vips_image_new_from_memory_copy(px.data(), px.size(), int(w), int(h), bands, VIPS_FORMAT_UCHAR);
        EXPECT_NE(v, nullptr);
        v->Type = bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
        const fs::path path = home() / name;
        const int rc = vips_pngsave(v, path.c_str(), "filter", VIPS_FOREIGN_PNG_FILTER_ALL, "interlace", interlace,
                                    "palette", palette, "bitdepth", bitdepth, nullptr);
        g_object_unref(v);
        EXPECT_EQ(rc, 0) << vips_error_buffer();
        return path;
    }

    // What the image library's own path makes of the file.
    static std::vector<std::uint8_t> library_rgba(const fs::path& path) {
        VipsImage* in = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_RANDOM, nullptr);
        EXPECT_NE(in, nullptr);
        VipsImage* rgb = nullptr;
        EXPECT_EQ(vips_colourspace(in, &rgb, VIPS_INTERPRETATION_sRGB, nullptr), 0);
        g_object_unref(in);
        std::size_t size = 0;
        auto* mem = static_cast<std::uint8_t*>(vips_image_write_to_memory(rgb, &size));
        const int bands = rgb->Bands;
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < size; i += bands) {
            out.insert(out.end(), mem + i, mem + i + 3);
            out.push_back(bands == 4 ? mem[i + 3] : 255);
        }
        g_free(mem);
        g_object_unref(rgb);
        return out;
    }
};

TEST_F(PlainPng, PixelsAreTheLibrarysForEveryLayout) {
    struct Case {
        int bands;
        std::uint32_t w, h;
    };
    // Over 32 KiB of samples each: the encoder narrows the deflate window of
    // smaller images, and those are left to the library.
    for (const Case c : {Case{1, 201, 171}, Case{2, 128, 141}, Case{3, 101, 120}, Case{4, 95, 91}, Case{4, 700, 13}}) {
        const fs::path path = save(c.bands, c.w, c.h, std::to_string(c.bands) + "-" + std::to_string(c.w) + ".png");
        const auto plain = image::read_plain_png(path.string());
        ASSERT_TRUE(plain) << c.bands << " bands";
        EXPECT_EQ(plain->width, c.w);
        EXPECT_EQ(plain->height, c.h);
        EXPECT_EQ(plain->rgba, library_rgba(path)) << c.bands << " bands";
        auto loaded = image::load_image(path.string());
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->rgba, plain->rgba);
    }
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string chunk(const std::string& type, const std::string& body) {
    auto be = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    return be(std::uint32_t(body.size())) + type + body + be(crc32(type + body));
}

// Files the quick reader must leave to the library, which either reads them
// its own way or refuses them with its own text.
TEST_F(PlainPng, OtherFilesAreLeftToTheLibrary) {
    EXPECT_FALSE(image::read_plain_png(save(3, 20, 20, "interlaced.png", true).string()));
    EXPECT_FALSE(image::read_plain_png(save(3, 20, 20, "palette.png", false, true).string()));
    EXPECT_FALSE(image::read_plain_png(save(1, 20, 20, "grey4.png", false, false, 4).string()));
    EXPECT_FALSE(image::read_plain_png((home() / "missing.png").string()));
    fs::create_directory(home() / "dir.png");
    EXPECT_FALSE(image::read_plain_png((home() / "dir.png").string()));

    const std::string good = testsupport::read_file(save(3, 120, 100, "good.png"));
    ASSERT_TRUE(image::read_plain_png((home() / "good.png").string()));
    const std::size_t after_ihdr = 8 + 25;
    const std::size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[idat + 10] ^= 0x40;
    const Case cases[] = {
        {"transparency chunk", good.substr(0, after_ihdr) + chunk("tRNS", std::string(6, '\0')) + good.substr(after_ihdr)},
        {"unknown critical chunk", good.substr(0, after_ihdr) + chunk("QUIL", "x") + good.substr(after_ihdr)},
        {"damaged image data", flipped},
        {"cut short", good.substr(0, good.size() - 20)},
        {"bytes after the end", good + "x"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        testsupport::write_file(home() / "case.png", c.bytes);
        EXPECT_FALSE(image::read_plain_png((home() / "case.png").string())) << c.what;
    }
    // The transparency chunk is the library's to turn into alpha.
    testsupport::write_file(home() / "trns.png", cases[0].bytes);
    auto loaded = image::load_image((home() / "trns.png").string());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->rgba, library_rgba(home() / "trns.png"));
}

}  // namespace
