#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/resource.h>
#include <vips/vips.h>
#include <zlib.h>

#include "test_env.h"
#include "thelib/image/image.h"

namespace {

namespace image = project::thelib::image;
namespace fs = std::filesystem;

// The quick reader's image, or nothing where it leaves the file to the
// library; a refusal fails the test.
std::optional<image::Image> quick(const std::string& path) {
    auto read = image::read_plain_png(path);
    EXPECT_TRUE(read) << path << ": " << read.error();
    return read ? std::move(*read) : std::nullopt;
}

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
        const auto plain = quick(path.string());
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
    EXPECT_FALSE(quick(save(3, 20, 20, "interlaced.png", true).string()));
    EXPECT_FALSE(quick(save(3, 20, 20, "palette.png", false, true).string()));
    EXPECT_FALSE(quick(save(1, 20, 20, "grey4.png", false, false, 4).string()));
    EXPECT_FALSE(quick((home() / "missing.png").string()));
    fs::create_directory(home() / "dir.png");
    EXPECT_FALSE(quick((home() / "dir.png").string()));

    const std::string good = testsupport::read_file(save(3, 120, 100, "good.png"));
    ASSERT_TRUE(quick((home() / "good.png").string()));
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
        {"cut inside the end chunk", good.substr(0, good.size() - 3)},
        {"bytes after the end", good + "x"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        testsupport::write_file(home() / "case.png", c.bytes);
        EXPECT_FALSE(quick((home() / "case.png").string())) << c.what;
    }
    // The transparency chunk is the library's to turn into alpha.
    testsupport::write_file(home() / "trns.png", cases[0].bytes);
    auto loaded = image::load_image((home() / "trns.png").string());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->rgba, library_rgba(home() / "trns.png"));
}

std::string be32(std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string zlib_of(const std::string& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9), Z_OK);
    z.resize(size);
    return z;
}

// A file of one IDAT chunk under a header as given.
std::string png_of(std::uint32_t w, std::uint32_t h, int depth, int colour, const std::string& idat) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + char(depth) + char(colour) + std::string(3, '\0')) +
           chunk("IDAT", idat) + chunk("IEND", "");
}

// Image data whose stream is sound but holds fewer or more bytes than the
// rows take: the reader leaves the file to the library, which refuses it.
TEST_F(PlainPng, ImageDataOfTheWrongLengthIsLeftToTheLibrary) {
    const std::uint32_t w = 30, h = 20;
    std::string rows;
    for (std::uint32_t y = 0; y < h; ++y) {
        rows += '\0';
        for (std::uint32_t i = 0; i < w * 3; ++i) rows += char((i * 7 + y * 13) % 251);
    }
    testsupport::write_file(home() / "whole.png", png_of(w, h, 8, 2, zlib_of(rows)));
    ASSERT_TRUE(quick((home() / "whole.png").string()));
    struct Case {
        const char* what;
        std::string idat;
    } cases[] = {
        {"one row short", zlib_of(rows.substr(0, rows.size() - (w * 3 + 1)))},
        {"one byte short", zlib_of(rows.substr(0, rows.size() - 1))},
        {"one byte over", zlib_of(rows + '\0')},
        {"bytes after the stream", zlib_of(rows) + "xyz"},
    };
    for (const auto& c : cases) {
        testsupport::write_file(home() / "case.png", png_of(w, h, 8, 2, c.idat));
        EXPECT_FALSE(quick((home() / "case.png").string())) << c.what;
    }
    testsupport::write_file(home() / "short.png", png_of(w, h, 8, 2, cases[0].idat));
    EXPECT_FALSE(image::load_image((home() / "short.png").string())) << "the library must refuse it too";
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A header's size is held against the pixel bound and against what the image
// data can inflate to before any buffer of that size is made, for every kind
// of PNG, the ones the library reads included.
TEST_F(PlainPng, DeclaredSizesBeyondTheBoundOrTheDataAreRefused) {
    const std::string tiny = zlib_of(std::string(64, '\0'));
    const std::string from = " in " + std::to_string(tiny.size()) + " bytes";
    struct Case {
        const char* what;
        std::uint32_t w, h;
        int depth, colour;
        std::string error;
    } cases[] = {
        {"8-bit rgba at the pixel bound", 16384, 16384, 8, 6, "Image too large for its data: 16384 \u00d7 16384" + from},
        {"16-bit rgba at the pixel bound", 16384, 16384, 16, 6, "Image too large for its data: 16384 \u00d7 16384" + from},
        {"palette", 16384, 16384, 8, 3, "Image too large for its data: 16384 \u00d7 16384" + from},
        {"past the pixel bound", 16385, 16384, 8, 6, "Image too large: 16385 \u00d7 16384"},
    };
    const long before = peak_kib();
    for (const auto& c : cases) {
        testsupport::write_file(home() / "big.png", png_of(c.w, c.h, c.depth, c.colour, tiny));
        auto read = image::read_plain_png((home() / "big.png").string());
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.error) << c.what;
        auto loaded = image::load_image((home() / "big.png").string());
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error(), c.error) << c.what;
    }
    EXPECT_LT(peak_kib() - before, 100 * 1024) << "a buffer of the declared size was made";
    // A stream at deflate's best ratio still holds its image.
    const std::uint32_t side = 2000;
    std::string zeros(std::size_t(side) * (side * 3 + 1), '\0');
    testsupport::write_file(home() / "flat.png", png_of(side, side, 8, 2, zlib_of(zeros)));
    EXPECT_TRUE(quick((home() / "flat.png").string()));
}

}  // namespace
