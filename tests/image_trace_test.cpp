/*
 * Tests image loading, resampling and tracing. Each test writes images as files, using libvips
 * savers, the project's PNG writer, libjpeg directly or hand-built bytes. It then reads them back
 * through load_image or decode_image and compares pixels, or checks the exact refusal text. The
 * tracing tests run the command router's file.image_to_svg action, which loads the input, shrinks
 * it to the trace size and writes an SVG; parse_svg then splits that SVG into its path attributes.
 * The header-forging helpers build small files that declare huge or impossible sizes, so refusals
 * can be checked before any decoding.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <vips/vips.h>
#include <jpeglib.h>

#include "commands/command_router.h"
#include "rewriter.h"
#include "test_env.h"
#include "thelib/image/image.h"
#include "thelib/image/png_write.h"
#include "thelib/image/trace.h"
#include "thelib/image/trace_buffers.h"
#include "thelib/image/trace_number.h"

namespace {

using project::commands::command_router::route;
using project::thelib::image::Image;
using project::thelib::image::Size;
namespace image = project::thelib::image;
namespace fs = std::filesystem;
using Json = project::thelib::json::Json;

// Builds a w × h RGBA image by calling `colour` for every pixel in row order and copying its four
// bytes to img.at(x, y). Because the call order is fixed, mutable lambdas that advance a seed give
// the same image on every run.
Image filled(std::uint32_t w, std::uint32_t h, auto colour) {
    Image img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::array<std::uint8_t, 4> c = colour(x, y);
            std::copy(c.begin(), c.end(), img.at(x, y));
        }
    return img;
}

// Three flat columns: red, green, blue.
Image columns(std::uint32_t w = 30, std::uint32_t h = 20) {
    // Integer thirds decide the columns. With w = 30, x 0–9 is red, 10–19 green and 20–29 blue.
    // With w = 12 the splits fall at 4 and 8, which the load test samples at x 0, 5 and 11.
    return filled(w, h, [w](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
        if (x < w / 3) return {250, 10, 10, 255};
        if (x < 2 * w / 3) return {10, 200, 10, 255};
        return {20, 40, 250, 255};
    });
}

// Encodes with the project's own PNG writer, so PNG fixtures don't pass through libvips. An ASSERT
// failure only leaves this helper; the calling test goes on with the failure recorded.
void save_png(const Image& img, const fs::path& path) {
    auto png = project::thelib::png_write::encode({img.width, img.height, project::thelib::png_write::Channels::rgba, img.rgba.data()});
    ASSERT_TRUE(png) << png.error();
    testsupport::write_file(path, std::string(png->begin(), png->end()));
}

// Saves through one of the image library's savers.
void save_as(const Image& img, const fs::path& path, const char* saver, const char* format = nullptr) {
    // vips_init runs on every save; libvips accepts repeated initialisation.
    ASSERT_EQ(vips_init("image_trace_test"), 0);
    // Wraps the RGBA bytes as a four-band 8-bit image without copying them, so `img` must stay
    // alive until the save is done.
    VipsImage* v = vips_image_new_from_memory(img.rgba.data(), img.rgba.size(), int(img.width), int(img.height), 4,
                                              VIPS_FORMAT_UCHAR);
    ASSERT_NE(v, nullptr);
    // Tagging the interpretation as sRGB lets the savers read the four bands as colour plus alpha.
    v->Type = VIPS_INTERPRETATION_sRGB;
    // vips_call takes name/value option pairs closed by nullptr. Only the ImageMagick saver gets a
    // "format" option, which picks the container such as bmp, ico, dds, tga or exr.
    int rc = format ? vips_call(saver, v, path.c_str(), "format", format, nullptr) : vips_call(saver, v, path.c_str(), nullptr);
    // The reference is dropped before rc is checked, so a failed save still releases the image.
    g_object_unref(v);
    ASSERT_EQ(rc, 0) << vips_error_buffer();
}


// Fixture whose home() directory holds the files each loading test writes.
class ImageLoad : public testsupport::FreshHome {};

// Every accepted extension, in either case, must reach its decoder. The file is saved in that
// format, and the middle row is compared at one pixel per column within the format's tolerance.
// Alpha must come back as 255 even from formats with no alpha band.
TEST_F(ImageLoad, EachFormatDecodesByItsExtension) {
    const Image src = columns(12, 6);
    struct Case {
        const char* name;
        const char* saver;
        const char* format;
        int tolerance;  // lossy formats
    };
    // A null saver means the project's PNG writer. The extension, not the content, picks the
    // decoder, so upper-case names must map too.
    const Case cases[] = {
        {"a.png", nullptr, nullptr, 0},         {"a.PNG", nullptr, nullptr, 0},
        {"a.jpeg", "jpegsave", nullptr, 40},    {"a.JPEG", "jpegsave", nullptr, 40},
        {"a.jpg", "jpegsave", nullptr, 40},     {"a.JPE", "jpegsave", nullptr, 40},
        {"a.webp", "webpsave", nullptr, 40},    {"a.tiff", "tiffsave", nullptr, 0},
        {"a.tif", "tiffsave", nullptr, 0},
        {"a.gif", "gifsave", nullptr, 12},      {"a.hdr", "radsave", nullptr, 12},
        {"a.bmp", "magicksave", "bmp", 0},      {"a.ico", "magicksave", "ico", 0},
        {"a.dds", "magicksave", "dds", 12},     {"a.tga", "magicksave", "tga", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = home() / c.name;
        if (c.saver) save_as(src, path, c.saver, c.format);
        else save_png(src, path);
        auto img = image::load_image(path.string());
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->width, 12u);
        ASSERT_EQ(img->height, 6u);
        // In a 12-wide image, x 0, 5 and 11 fall in the red, green and blue columns.
        for (std::uint32_t x : {0u, 5u, 11u}) {
            const std::uint8_t* got = img->at(x, 3);
            const std::uint8_t* want = src.at(x, 3);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], c.tolerance) << "x " << x << " channel " << ch;
            EXPECT_EQ(got[3], 255);
        }
    }
}

// Each name either has no decoder or holds bytes its decoder rejects. An empty `error` accepts any
// non-empty text except the unsupported-format one, which shows the extension's decoder ran
// instead of the lookup failing.
TEST_F(ImageLoad, RefusalsAndFailures) {
    const Image src = columns(6, 6);
    // PNG bytes under other extensions: load_image must not sniff the content and fall back to the
    // PNG decoder.
    save_png(src, home() / "png.jpeg");
    save_png(src, home() / "png.bmp");
    save_png(src, home() / "photo.jpg");
    save_png(src, home() / "photo.tif");
    save_png(src, home() / "noext");
    save_png(src, home() / "a.pnm");
    save_png(src, home() / "a.farbfeld");
    // A directory with an image extension exercises the not-a-file refusal, which is separate from
    // the missing-file one.
    fs::create_directories(home() / "dir.png");
    for (const char* name : {"empty.gif", "empty.png", "empty.jpg", "empty.webp", "empty.tiff"})
        testsupport::write_file(home() / name, "");
    const std::string h = home().string();
    struct Case {
        std::string path;
        std::string error;  // empty: any decoder text
    };
    const Case cases[] = {
        {h + "/photo.jpg", ""},
        {h + "/photo.tif", ""},
        {h + "/noext", "Unsupported image format: "},
        {h + "/gone.png", "File does not exist: " + h + "/gone.png"},
        {h + "/dir.png", "Path is not a file: " + h + "/dir.png"},
        {h + "/png.bmp", "Not a BMP file"},
        {h + "/a.pnm", "No image decoder for the extension: pnm"},
        {h + "/a.farbfeld", "No image decoder for the extension: farbfeld"},
        {h + "/png.jpeg", ""},
        // libvips would take an empty file for a pipe and abort.
        {h + "/empty.gif", "Not a GIF file"},
        {h + "/empty.png", "Not a PNG file"},
        {h + "/empty.jpg", "Not a JPEG file"},
        {h + "/empty.webp", "Not a WebP file"},
        {h + "/empty.tiff", "Not a TIFF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto img = image::load_image(c.path);
        ASSERT_FALSE(img);
        if (c.error.empty()) {
            EXPECT_FALSE(img.error().empty());
            EXPECT_EQ(img.error().find("Unsupported"), std::string::npos);
        } else {
            EXPECT_EQ(img.error(), c.error);
        }
    }
}

// A hand-made QOI stream using every chunk kind.
TEST(ImageCodecs, QoiChunks) {
    // Header: the four-byte magic, width 7 and height 1 as big-endian 32-bit values, then 4
    // channels and colour space 0.
    std::vector<std::uint8_t> q = {'q', 'o', 'i', 'f', 0, 0, 0, 7, 0, 0, 0, 1, 4, 0};
    q.insert(q.end(), {0xfe, 100, 50, 25});     // rgb
    // A diff chunk stores each delta plus 2 in two bits: dr +1 → 3, dg −1 → 1, db 0 → 2. The
    // previous (100,50,25) becomes (101,49,25).
    q.insert(q.end(), {0x40 | (3 << 4) | (1 << 2) | 2});  // diff +1 -1 0
    // A luma chunk puts dg + 32 in the first byte and (dr − dg + 8), (db − dg + 8) in the second.
    // With dg 5, dr − dg = 2 and db − dg = −3, so dr is 7 and db is 2, and (101,49,25) becomes
    // (108,54,27).
    q.insert(q.end(), {0x80 | (32 + 5), (8 + 2) << 4 | (8 - 3)});  // luma dg 5, dr 7, db 2
    // Run lengths are stored minus one, so 1 repeats the previous pixel twice, filling x 3 and 4.
    q.insert(q.end(), {0xc0 | 1});              // run of 2
    q.insert(q.end(), {0xff, 1, 2, 3, 4});      // rgba
    // The QOI index hash of the first pixel: 100·3 + 50·5 + 25·7 + 255·11 = 3530, and 3530 mod 64
    // = 10. An index chunk is that slot number with its top two bits clear.
    std::uint8_t idx = (100 * 3 + 50 * 5 + 25 * 7 + 255 * 11) % 64;
    q.push_back(idx);                            // index of the first pixel
    // The eight-byte end marker closes the stream.
    q.insert(q.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    auto img = image::decode_qoi(q);
    ASSERT_TRUE(img) << img.error();
    const std::vector<std::array<int, 4>> want = {
        {100, 50, 25, 255}, {101, 49, 25, 255}, {108, 54, 27, 255}, {108, 54, 27, 255},
        {108, 54, 27, 255}, {1, 2, 3, 4},       {100, 50, 25, 255}};
    for (std::uint32_t x = 0; x < 7; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(img->at(x, 0)[c], want[x][c]) << x << "/" << c;

    // Dropping nine bytes removes the end marker and the index chunk, leaving six pixels where
    // seven are declared.
    q.resize(q.size() - 9);  // cut inside the chunks
    EXPECT_FALSE(image::decode_qoi(q));
    // A header declaring enormous dimensions with no pixel data after it must be refused.
    EXPECT_FALSE(image::decode_qoi({'q', 'o', 'i', 'f', 0x7f, 0, 0, 0, 0x7f, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

// Run-length coded, bottom-up TGA with alpha, as written by other programs.
TEST(ImageCodecs, TgaRunLengthBottomUp) {
    // An 18-byte TGA header with every other field zero: no image ID, no colour map, origin 0,0.
    std::vector<std::uint8_t> t(18, 0);
    t[2] = 10;                       // RLE true colour
    t[12] = 3, t[14] = 2;            // 3 x 2
    // Descriptor 8 gives eight alpha bits with the top-origin bit clear, so the first stored row
    // is the bottom one.
    t[16] = 32, t[17] = 8;           // 8 alpha bits, bottom-up
    // 0x82 has the run bit set and a count of 2 + 1, so one BGRA pixel is repeated three times.
    t.insert(t.end(), {0x82, 1, 2, 3, 255});          // 3 x BGRA (1,2,3,255): the bottom row
    // 0x02 lacks the run bit, so 2 + 1 literal BGRA pixels follow.
    t.insert(t.end(), {0x02, 9, 8, 7, 128, 6, 5, 4, 0, 3, 3, 3, 3});  // 3 raw pixels: the top row
    auto img = image::decode_tga(t);
    ASSERT_TRUE(img) << img.error();
    // Stored BGR comes back as RGB. The first raw pixel (9,8,7,128) becomes (7,8,9,128) at the
    // top-left, because the second stored row is the top row.
    EXPECT_EQ(std::vector<std::uint8_t>(img->at(0, 0), img->at(0, 0) + 4), (std::vector<std::uint8_t>{7, 8, 9, 128}));
    EXPECT_EQ(std::vector<std::uint8_t>(img->at(2, 0), img->at(2, 0) + 4), (std::vector<std::uint8_t>{3, 3, 3, 3}));
    EXPECT_EQ(std::vector<std::uint8_t>(img->at(1, 1), img->at(1, 1) + 4), (std::vector<std::uint8_t>{3, 2, 1, 255}));
    // Losing the last byte of the last raw pixel must fail rather than pad the image.
    t.pop_back();
    EXPECT_FALSE(image::decode_tga(t));
}

// Each case pins trace_size's result. The longer side ends at most 1024 with the aspect kept: 2048
// × 1024 halves to 1024 × 512, and 100 × 2000 gives 51 × 1024 (100 · 1024 / 2000 = 51.2). Sizes
// already within the bound, such as 300 × 200, stay as they are. The 3000 × 2000 case pins the
// exact 1023 × 682.
TEST(ImageResize, TraceSizes) {
    struct Case {
        Size in, out;
    };
    const Case cases[] = {
        {{2048, 1024}, {1024, 512}}, {{3000, 2000}, {1023, 682}}, {{1024, 1024}, {1024, 1024}},
        {{600, 1200}, {512, 1024}},  {{100, 2000}, {51, 1024}},   {{1, 5000}, {1, 1024}},
        {{5000, 1}, {1024, 1}},      {{300, 200}, {300, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(image::trace_size(c.in), c.out) << c.in.width << "x" << c.in.height;
}

// Both resamplers must hit the requested size exactly, from enlarging to 1024 down to 1 × 1. A
// flat colour with partial alpha must come through byte for byte, so rounding in the filter
// weights may not shift any channel.
TEST(ImageResize, ExactSizeAndFlatColourKept) {
    const Image flat = filled(37, 23, [](auto, auto) { return std::array<std::uint8_t, 4>{90, 160, 220, 200}; });
    for (auto resize : {image::resize_lanczos3, image::resize_triangle})
        for (Size s : {Size{1024, 1024}, Size{5, 3}, Size{1, 1}, Size{37, 100}}) {
            const Image out = resize(flat, s.width, s.height);
            ASSERT_EQ(out.width, s.width);
            ASSERT_EQ(out.height, s.height);
            for (std::size_t i = 0; i < out.rgba.size(); i += 4)
                ASSERT_EQ(std::vector<std::uint8_t>(&out.rgba[i], &out.rgba[i] + 4), (std::vector<std::uint8_t>{90, 160, 220, 200}));
        }
    // Halving a two-pixel step with the triangle filter averages the pair.
    const Image step = filled(2, 1, [](std::uint32_t x, auto) { return std::array<std::uint8_t, 4>{std::uint8_t(x ? 200 : 0), 0, 0, 255}; });
    // The triangle filter centred between the two source pixels weights each by half: (0 + 200) /
    // 2 = 100.
    EXPECT_EQ(image::resize_triangle(step, 1, 1).rgba[0], 100);
}

// The fused resamples give exactly what their plain compositions give: the
// premultiplied one what premultiplying, resampling and dividing again gives,
// the one-channel one any channel of an opaque grey image's resample.
TEST(ImageResize, FusedPassesMatchTheirCompositions) {
    // A linear congruential generator with a fixed seed keeps the image the same on every run.
    // Only the top eight bits of its state are used.
    std::uint32_t seed = 12345;
    auto noise = [&seed] { return std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
    const Image src = filled(203, 117, [&](auto, auto) {
        const std::uint8_t a = noise();
        // Alpha below 40 is forced to 0, so fully transparent pixels, where divide must return 0,
        // occur often.
        return std::array<std::uint8_t, 4>{noise(), noise(), noise(), std::uint8_t(a < 40 ? 0 : a)};
    });
    // Rounds c·a/255 to nearest. For example, c = 200 and a = 128 give (25600 + 127) / 255 = 100.
    auto premultiply = [](Image img) {
        for (std::size_t i = 0; i < img.rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c) img.rgba[i + c] = std::uint8_t((img.rgba[i + c] * img.rgba[i + 3] + 127) / 255);
        return img;
    };
    // Inverse of premultiply, rounded and clamped at 255, with zero alpha giving 0. Continuing the
    // example, (100·255 + 64) / 128 = 199, so the round trip itself loses a step. The fused pass
    // must reproduce that loss exactly.
    auto divide = [](Image img) {
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            const unsigned a = img.rgba[i + 3];
            for (int c = 0; c < 3; ++c)
                img.rgba[i + c] = a == 0 ? 0 : std::uint8_t(std::min(255u, (img.rgba[i + c] * 255u + a / 2) / a));
        }
        return img;
    };
    // The sizes cover shrinking, identity, enlarging, a single pixel and a change along one axis
    // only.
    for (Size s : {Size{64, 64}, Size{203, 117}, Size{611, 350}, Size{1, 1}, Size{203, 40}}) {
        const Image plain = divide(image::resize_triangle(premultiply(src), s.width, s.height));
        EXPECT_EQ(image::resize_triangle_premultiplied(src, s.width, s.height).rgba, plain.rgba) << s.width << "x" << s.height;

        // An opaque grey image with the value repeated in all three channels is the four-channel
        // counterpart of the one-channel buffer.
        Image grey_rgba(src.width, src.height);
        std::vector<std::uint8_t> grey(std::size_t(src.width) * src.height);
        for (std::size_t i = 0; i < grey.size(); ++i) {
            grey[i] = src.rgba[i * 4];
            grey_rgba.rgba[i * 4] = grey_rgba.rgba[i * 4 + 1] = grey_rgba.rgba[i * 4 + 2] = grey[i];
            grey_rgba.rgba[i * 4 + 3] = 255;
        }
        const Image whole = image::resize_triangle(grey_rgba, s.width, s.height);
        const auto one = image::resize_triangle_grey(grey.data(), src.width, src.height, s.width, s.height);
        ASSERT_EQ(one.size(), std::size_t(s.width) * s.height);
        for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], whole.rgba[i * 4]) << i;
    }
}

// The parts of an SVG the tracer writes.
struct Svg {
    // Attributes are kept as text so tests compare exact digits. d, fill and transform stay
    // parallel, one entry per path element.
    std::string width, height;
    std::vector<std::string> d, fill, transform;
};

// Checks the tracer's fixed frame with EXPECT, not ASSERT, so a malformed file still returns
// whatever paths matched, in document order. A path whose attributes aren't laid out exactly as
// expected isn't collected, and the line-count check then fails.
Svg parse_svg(const std::string& text) {
    Svg svg;
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--"));
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex("\n<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"(\\d+)\" height=\"(\\d+)\">\n")));
    // m holds the whole match plus two groups only when the search found the tag.
    if (m.size() == 3) svg.width = m[1], svg.height = m[2];
    EXPECT_TRUE(text.ends_with("</svg>\n"));
    // The fill must be six lower-case hex digits and the transform a translate.
    const std::regex path("<path d=\"([^\"]*)\" fill=\"(#[0-9a-f]{6})\" transform=\"(translate\\([^)]*\\))\"/>\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), path); it != std::sregex_iterator(); ++it) {
        svg.d.push_back((*it)[1]);
        svg.fill.push_back((*it)[2]);
        svg.transform.push_back((*it)[3]);
    }
    // Every line is the declaration, the comment, the svg tags or a path.
    std::size_t lines = std::count(text.begin(), text.end(), '\n');
    // The four lines are the XML declaration, the comment, the opening svg tag and the closing
    // tag. Any line beyond one per path fails here.
    EXPECT_EQ(lines, 4 + svg.d.size());
    return svg;
}

// Fixture for the file.image_to_svg command. Outputs default into an out/ subdirectory that the
// test never creates, so a successful trace shows the command made it.
class TraceCommand : public testsupport::FreshHome {
protected:
    // Builds the command parameters with absolute paths under home(). color_colorful is added only
    // when given; otherwise the command's own default applies.
    Json params(const std::string& in, const std::string& out, Json colour = nullptr) {
        Json p = {{"input_file", (home() / in).string()}, {"output_file", (home() / out).string()}};
        if (!colour.is_null()) p["color_colorful"] = colour;
        return p;
    }
    // Saves `img` as in.png, runs the command and returns the SVG text, or an empty string on
    // failure, which parse_svg then flags. A success must report exactly one output path and also
    // give that path as the content.
    std::string trace(const Image& img, Json colour, std::string out = "out/t.svg") {
        save_png(img, home() / "in.png");
        auto r = route("file.image_to_svg", params("in.png", out, colour));
        EXPECT_TRUE(r) << (r ? "" : r.error());
        if (!r) return "";
        EXPECT_EQ(r->output_paths, std::vector<std::string>{(home() / out).string()});
        EXPECT_EQ(r->content, (home() / out).string());
        return testsupport::read_file(home() / out);
    }
};

// Path numbers print as the rounded value through "{:.2f}" with its trailing
// zeros cut, the form the writer used before its own formatter.
std::string reference_number(double v) {
    // std::round rounds halves away from zero at the hundredths, leaving the formatting only to
    // pad. Where v is not exact in binary, the product v · 100 decides the digit.
    double r = std::round(v * 100.0) / 100.0;
    // −0.0 compares equal to 0.0, so any negative zero, including values such as −0.004 that round
    // to it, becomes +0 and prints without a minus sign.
    if (r == 0.0) r = 0.0;
    // "{:.2f}" always prints a point, so trimming zeros stops there at the latest: 1.50 gives 1.5,
    // and 2.00 gives "2." and then 2.
    std::string s = fmt::format("{:.2f}", r);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// put_number must match the reference digits on hand-picked edges and on random and grid values.
// The edges include signed zeros, halves such as 0.005 and 0.015, binary-inexact 1.005 and 2.675,
// large magnitudes, a subnormal and the neighbours of 0.005. The first mismatch stops the test and
// prints the value to 17 significant digits.
TEST(TraceNumbers, SameDigitsAsTwoDecimalFormatting) {
    std::vector<double> values = {0.0, -0.0, 0.004, -0.004, 0.005, -0.005, 0.015, 0.125, -0.125, 1.0, -1.0, 10.0,
                                  100.5, 0.1, 0.29, 1.005, 2.675, 1023.995, -1023.995, 999999999.99, -999999999.99,
                                  1e9, -1e9, 1e12 + 0.25, 123456789.125, std::nextafter(0.005, 1.0),
                                  std::nextafter(0.005, 0.0), 4.0e-320};
    // A fixed seed keeps the random values the same on every run.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> small(-1100.0, 1100.0), large(-2e9, 2e9);
    for (int i = 0; i < 200000; ++i) values.push_back(small(random));
    for (int i = 0; i < 20000; ++i) values.push_back(large(random));
    // Exact hundredths and the halves between them, where rounding decides.
    for (int k = -300000; k <= 300000; k += 7) values.push_back(k / 100.0), values.push_back((k + 0.5) / 100.0);
    for (const double v : values) {
        std::string got;
        project::thelib::trace::put_number(got, v);
        ASSERT_EQ(got, reference_number(v)) << fmt::format("{:.17g}", v);
    }
}

// take_bytes and give_bytes share a pool of byte vectors that persists across tests. The loop
// first drains it until an empty-capacity vector shows nothing is left. With 5000 and then 1000
// bytes handed back, a 900-byte request gets the smaller one that fits, emptied but keeping its
// storage. The next request gets the larger one, and a third finds the pool empty.
TEST(TraceBuffers, HandedBackBuffersAreReusedSmallestFirst) {
    while (image::take_bytes(0).capacity() != 0) {
    }  // whatever earlier work handed back
    std::vector<std::uint8_t> a(1000), b(5000);
    const auto* const a_data = a.data();
    const auto* const b_data = b.data();
    image::give_bytes(std::move(b));
    image::give_bytes(std::move(a));
    auto got = image::take_bytes(900);
    EXPECT_EQ(got.data(), a_data);
    EXPECT_TRUE(got.empty());
    auto next = image::take_bytes(900);
    EXPECT_EQ(next.data(), b_data);
    EXPECT_EQ(image::take_bytes(900).capacity(), 0u);
}

// A black disc of radius 20 centred at (40,30) on white, traced in black-and-white mode. It must
// give one path with a black fill, an integer translate and curve commands. At least one
// coordinate must be fractional, so the test can't pass on an all-integer path, and none may have
// more than two decimals.
TEST_F(TraceCommand, OutputFormTwoDecimalsAndTranslate) {
    // A disc gives curves with fractional coordinates.
    const Image disc = filled(80, 60, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        const int dx = int(x) - 40, dy = int(y) - 30;
        return dx * dx + dy * dy < 400 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    });
    const Svg svg = parse_svg(trace(disc, false));
    EXPECT_EQ(svg.width, "80");
    EXPECT_EQ(svg.height, "60");
    ASSERT_EQ(svg.d.size(), 1u);
    EXPECT_EQ(svg.fill[0], "#000000");
    EXPECT_TRUE(std::regex_match(svg.transform[0], std::regex("translate\\(\\d+,\\d+\\)")));
    // Matches signed numbers with an optional fraction, so the digits after each point can be
    // counted.
    const std::regex number("-?\\d+(\\.\\d+)?");
    bool fractional = false;
    for (auto it = std::sregex_iterator(svg.d[0].begin(), svg.d[0].end(), number); it != std::sregex_iterator(); ++it) {
        const std::string n = it->str();
        const auto dot = n.find('.');
        if (dot != std::string::npos) {
            fractional = true;
            EXPECT_LE(n.size() - dot - 1, 2u) << n;
        }
    }
    EXPECT_TRUE(fractional);
    EXPECT_NE(svg.d[0].find('C'), std::string::npos);
}

// On either ground, white or fully transparent, only the 20 × 20 square may become a path, placed
// by its own translate rather than as a canvas-sized background.
TEST_F(TraceCommand, BlackAndWhiteShapes) {
    auto square_on = [](std::array<std::uint8_t, 4> ground) {
        return filled(40, 40, [ground](std::uint32_t x, std::uint32_t y) {
            return x >= 10 && x < 30 && y >= 10 && y < 30 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : ground;
        });
    };
    for (auto ground : {std::array<std::uint8_t, 4>{255, 255, 255, 255}, std::array<std::uint8_t, 4>{0, 0, 0, 0}}) {
        SCOPED_TRACE(int(ground[3]));
        const Svg svg = parse_svg(trace(square_on(ground), false));
        ASSERT_EQ(svg.d.size(), 1u);
        // The square, not the whole canvas: drawn from its corner at (10,10).
        EXPECT_EQ(svg.transform[0], "translate(10,10)");
    }
    // A ring is one shape with its hole cut out.
    const Image ring = filled(40, 40, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        // The outer square is 30 × 30 from (5,5); the hole is 10 × 10 from (15,15).
        const bool outer = x >= 5 && x < 35 && y >= 5 && y < 35, inner = x >= 15 && x < 25 && y >= 15 && y < 25;
        return outer && !inner ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    });
    const Svg svg = parse_svg(trace(ring, false));
    ASSERT_EQ(svg.d.size(), 1u);
    // Two M commands: one subpath for the outer edge and one for the hole, both inside the same
    // path element.
    EXPECT_EQ(std::count(svg.d[0].begin(), svg.d[0].end(), 'M'), 2);
    // Speckles of fewer than 16 pixels are dropped.
    const Image dots = filled(40, 40, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        // The first dot is 3 × 5 = 15 pixels, under the limit, and is dropped. The second is 4 × 4
        // = 16 and is kept, so exactly one path remains.
        const bool dot = (x >= 5 && x < 8 && y >= 5 && y < 10) || (x >= 20 && x < 24 && y >= 20 && y < 24);
        return dot ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    });
    EXPECT_EQ(parse_svg(trace(dots, false)).d.size(), 1u);
}

// Colour mode keeps each column's exact colour: (250,10,10) → #fa0a0a, (10,200,10) → #0ac80a and
// (20,40,250) → #1428fa.
TEST_F(TraceCommand, ColourModeKeepsEveryColour) {
    const Svg svg = parse_svg(trace(columns(), true));
    EXPECT_EQ(std::set<std::string>(svg.fill.begin(), svg.fill.end()),
              (std::set<std::string>{"#fa0a0a", "#0ac80a", "#1428fa"}));
    // Only a JSON true selects colour.
    const Svg bw = parse_svg(trace(columns(), "true"));
    EXPECT_EQ(std::set<std::string>(bw.fill.begin(), bw.fill.end()), std::set<std::string>{"#000000"});
}

// Buffers are reused between traces. Each image is traced before and after the other, in both
// modes, and must give byte-identical SVGs. Anything an earlier trace left in a reused buffer
// would show up as a difference.
TEST_F(TraceCommand, KeptBuffersCarryNothingToTheNextTrace) {
    // Noise with flat patches, large enough for the shrink, then a smaller
    // half-transparent one: the same file traces the same after the other.
    auto noise = [](std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool alpha) {
        // The mutable copy of `seed` advances on every pixel call; filled's fixed row order keeps
        // the result deterministic.
        return filled(w, h, [=](std::uint32_t x, std::uint32_t y) mutable -> std::array<std::uint8_t, 4> {
            seed = seed * 1103515245u + 12345u;
            // Diagonal bands of one flat colour form shapes big enough to survive the speckle
            // filter among the noise.
            if ((x / 9 + y / 7) % 3 == 0) return {200, 40, 90, 255};
            const std::uint8_t v = std::uint8_t(seed >> 24);
            // With `alpha`, the left half is partly transparent at 60, which the large image never
            // is.
            return {v, std::uint8_t(v / 2 + x), std::uint8_t(y), std::uint8_t(alpha && x < w / 2 ? 60 : 255)};
        });
    };
    // 1300 × 700 exceeds 1024 and goes through the shrink; 300 × 500 keeps its size.
    const Image large = noise(1300, 700, 5, false), small = noise(300, 500, 9, true);
    for (const bool colour : {true, false}) {
        const std::string first = trace(large, colour, "a.svg");
        const std::string other = trace(small, colour, "b.svg");
        EXPECT_EQ(trace(large, colour, "c.svg"), first);
        EXPECT_EQ(trace(small, colour, "d.svg"), other);
        // Different outputs show the two traces aren't trivially the same.
        EXPECT_NE(first, other);
    }
}

// Colour layers are written largest first so later, smaller shapes paint over them: the white
// background, then the 40 × 40 red square, then the 20 × 20 blue one.
TEST_F(TraceCommand, NestedColoursStackLargestFirst) {
    // A blue square on a red one on white: the enclosing shapes come first.
    const Image nested = filled(60, 60, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        if (x >= 20 && x < 40 && y >= 20 && y < 40) return {0, 0, 255, 255};
        if (x >= 10 && x < 50 && y >= 10 && y < 50) return {255, 0, 0, 255};
        return {255, 255, 255, 255};
    });
    const Svg svg = parse_svg(trace(nested, true));
    EXPECT_EQ(svg.fill, (std::vector<std::string>{"#ffffff", "#ff0000", "#0000ff"}));
}

// 600 × 1200 halves to 512 × 1024 and 2048 × 1024 to 1024 × 512. The SVG reports the traced size,
// not the input's, and the two runs cover both modes.
TEST_F(TraceCommand, SizeBounds) {
    const Image flat = filled(600, 1200, [](std::uint32_t x, auto) -> std::array<std::uint8_t, 4> {
        return x < 300 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    });
    Svg svg = parse_svg(trace(flat, false));
    EXPECT_EQ(svg.width + "x" + svg.height, "512x1024");
    svg = parse_svg(trace(filled(2048, 1024, [](auto, auto) { return std::array<std::uint8_t, 4>{0, 0, 0, 255}; }), true));
    EXPECT_EQ(svg.width + "x" + svg.height, "1024x512");
}

// The transparent bottom row needs a key colour that appears nowhere in the image, and none is
// left. The trace must fail with that text.
TEST_F(TraceCommand, KeyColourMissingWritesNothing) {
    // Every colour at the clustering precision, and one transparent row.
    const Image all = filled(512, 513, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        if (y == 512) return {0, 0, 0, 0};
        const std::uint32_t i = y * 512 + x;
        // Each index i below 512 · 512 = 262,144 = 64³ splits into three 6-bit parts, each shifted
        // to a multiple of 4. So every colour on the 64-level grid appears exactly once.
        return {std::uint8_t((i >> 12) << 2), std::uint8_t(((i >> 6) & 63) << 2), std::uint8_t((i & 63) << 2), 255};
    });
    save_png(all, home() / "all.png");
    auto r = route("file.image_to_svg", params("all.png", "out/all.svg", true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to convert image to svg: unable to find unused color in image to use as key");
    // The failure comes before any output, so not even the out/ directory is made.
    EXPECT_FALSE(fs::exists(home() / "out"));
    // Without the transparent row there is no need of a key.
    Image opaque = all;
    // Rows are stored top first, so cutting the height and the buffer to 512 rows removes only the
    // transparent row.
    opaque.height = 512;
    opaque.rgba.resize(512 * 512 * 4);
    // Called directly, without the command, to show the key is needed only when there is
    // transparency.
    EXPECT_TRUE(project::thelib::trace::trace_to_svg(opaque, true));
}

TEST_F(TraceCommand, ParameterAndInputErrors) {
    save_png(columns(), home() / "a.svg");
    // Input and output of the same format, compared without case (.svg and .SVG), are answered
    // with status "ignored", no outputs and null content rather than an error.
    auto same = route("file.image_to_svg", params("a.svg", "b.SVG", true));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, "ignored");
    EXPECT_EQ(same->message, "Source and target format are the same");
    EXPECT_TRUE(same->output_paths.empty());
    EXPECT_TRUE(same->content.is_null());

    // Without input_file the command fails before reading anything and names the missing key.
    auto missing = route("file.image_to_svg", Json{{"output_file", "x.svg"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Missing parameter: input_file");

    // A .jpg is read as JPEG, never sniffed: PNG bytes under that name fail to decode.
    save_png(columns(), home() / "photo.jpg");
    auto jpg = route("file.image_to_svg", params("photo.jpg", "photo.svg"));
    ASSERT_FALSE(jpg);
    // The text comes from the JPEG decoder, not the unsupported-format path, and no output is
    // written.
    EXPECT_EQ(jpg.error().find("Unsupported"), std::string::npos) << jpg.error();
    EXPECT_FALSE(fs::exists(home() / "photo.svg"));
    save_as(columns(), home() / "real.jpg", "jpegsave");
    EXPECT_TRUE(route("file.image_to_svg", params("real.jpg", "real.svg")));

    // An existing output is replaced.
    testsupport::write_file(home() / "old.svg", "old");
    save_png(columns(), home() / "c.png");
    // An existing file at the output path is overwritten, so afterwards it starts with the XML
    // declaration.
    ASSERT_TRUE(route("file.image_to_svg", params("c.png", "old.svg")));
    EXPECT_TRUE(testsupport::read_file(home() / "old.svg").starts_with("<?xml"));
}

// Small files that declare large images, cut files and decoder texts.

std::uint32_t crc32_of(std::string_view bytes) {
    // Reflected CRC-32 with polynomial 0xedb88320, the checksum PNG places after each chunk,
    // computed bit by bit without a table.
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        // 0u − (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only in that case.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Writes the low `bytes` bytes of v big-endian at `at`; the string must already be long enough.
void put_be(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = char(v >> (8 * (bytes - 1 - i)));
}

// A PNG of `src` whose header declares w x h (checksum made to match).
std::string png_declaring(const Image& src, std::uint32_t w, std::uint32_t h) {
    auto png = project::thelib::png_write::encode({src.width, src.height, project::thelib::png_write::Channels::rgba, src.rgba.data()});
    std::string s(png->begin(), png->end());
    // IHDR data starts at 16, after the 8-byte signature and the chunk's length and type: width at
    // 16, height at 20.
    put_be(s, 16, w, 4);
    put_be(s, 20, h, 4);
    // The CRC covers IHDR's type and 13 data bytes, offsets 12 to 28, and sits at 29. Recomputing
    // it makes the decoder see the forged size instead of a checksum failure.
    put_be(s, 29, crc32_of(std::string_view(s).substr(12, 17)), 4);
    return s;
}

// A JPEG of `src` whose frame header declares w x h.
std::string jpeg_declaring(const fs::path& dir, const Image& src, std::uint32_t w, std::uint32_t h) {
    save_as(src, dir / "src.jpeg", "jpegsave");
    std::string s = testsupport::read_file(dir / "src.jpeg");
    // Finds the baseline frame header. After its marker come a 2-byte length and a 1-byte
    // precision, so the height is at +5 and the width at +7, both big-endian 16-bit.
    const auto sof = s.find("\xff\xc0");
    EXPECT_NE(sof, std::string::npos);
    if (sof == std::string::npos) return s;
    put_be(s, sof + 5, h, 2);
    put_be(s, sof + 7, w, 2);
    return s;
}

std::string tga_header(std::uint16_t w, std::uint16_t h, std::uint8_t type = 2, std::uint8_t depth = 24) {
    // Width at 12 and height at 14, little-endian. Type 2 is uncompressed true colour and 10 is
    // run-length coded; the depth in bits sits at 16.
    std::string t(18, '\0');
    t[2] = char(type);
    t[12] = char(w), t[13] = char(w >> 8), t[14] = char(h), t[15] = char(h >> 8);
    t[16] = char(depth);
    return t;
}

std::string qoi_header(std::uint32_t w, std::uint32_t h) {
    // A 14-byte QOI header: magic, big-endian width and height, 4 channels at byte 12 and colour
    // space 0 at 13.
    std::string q = "qoif" + std::string(10, '\0');
    put_be(q, 4, w, 4);
    put_be(q, 8, h, 4);
    q[12] = 4;
    return q;
}

// The size bound is checked from the header alone; each file is tiny but declares a size. The
// bound is a pixel count of 16384² = 268,435,456. So 16000 × 16000 = 256,000,000 passes and then
// runs out of data, while 20000 × 14000 = 280,000,000 is refused.
TEST_F(ImageLoad, DeclaredSizesBeyondTheBoundAreRefusedFromTheHeader) {
    const Image src = columns(8, 8);
    const std::string h = home().string();
    // One run-length packet plus a few spare bytes: far fewer pixels than any size declared here.
    const std::string rle_tail = std::string("\xff\x01\x02\x03", 4) + std::string(8, '\0');
    struct Case {
        std::string name, bytes, error;
    } cases[] = {
        {"huge.png", png_declaring(src, 20000, 20000), "Image too large: 20000 × 20000"},
        {"long.png", png_declaring(src, 100, 9000000), "Image too large: 100 × 9000000"},
        {"huge.jpeg", jpeg_declaring(home(), src, 65000, 65000), "Image too large: 65000 × 65000"},
        {"huge.jpg", jpeg_declaring(home(), src, 20000, 14000), "Image too large: 20000 × 14000"},
        {"huge.tga", tga_header(65535, 65535, 10) + rle_tail, "Image too large: 65535 × 65535"},
        {"wide.tga", tga_header(20000, 20000, 10) + rle_tail, "Image too large: 20000 × 20000"},
        // Within the bound, but more pixels than the data can hold.
        {"under.tga", tga_header(16384, 16384, 10) + rle_tail, "TGA data ends early"},
        {"flat.tga", tga_header(16000, 16000) + std::string(12, '\0'), "TGA data ends early"},
        {"huge.qoi", qoi_header(65536, 65536) + std::string(8, '\0') + std::string("\0\0\0\0\0\0\0\1", 8),
         "Image too large: 65536 × 65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(home() / c.name, c.bytes);
        auto img = image::load_image(h + "/" + c.name);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error(), c.error);
    }
    // The tracing action answers the same and writes nothing.
    auto r = route("file.image_to_svg", {{"input_file", h + "/huge.jpeg"}, {"output_file", h + "/out/huge.svg"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Image too large: 65000 × 65000");
    EXPECT_FALSE(fs::exists(home() / "out"));
    // Exactly 16384 squared is allowed and one more row is not. A width of 2^29 is refused even
    // with zero height, so an empty area can't slip a huge side through.
    EXPECT_TRUE(image::check_size(16384, 16384));
    EXPECT_FALSE(image::check_size(16384, 16385));
    EXPECT_FALSE(image::check_size(std::uint64_t{1} << 29, 0));
}

TEST_F(ImageLoad, FilesCutShortFailToDecode) {
    // Noise, so that the image data is long and a cut lands inside it.
    const Image noisy = filled(64, 64, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        // A multiplicative hash of x and y gives bytes with little pattern, so the compressed data
        // is long and a cut at two thirds falls inside it.
        const std::uint32_t v = (x * 2654435761u) ^ (y * 40503u);
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), 255};
    });
    save_png(noisy, home() / "whole.png");
    save_as(noisy, home() / "whole.jpeg", "jpegsave");
    save_as(noisy, home() / "whole.webp", "webpsave");
    save_as(noisy, home() / "whole.gif", "gifsave");
    // 32-bit uncompressed TGA with pixels in BGRA order. The descriptor stays zero, so rows read
    // bottom-up, which doesn't matter for a cut.
    std::string tga = tga_header(64, 64, 2, 32);
    for (std::size_t i = 0; i < noisy.rgba.size(); i += 4)
        tga += {char(noisy.rgba[i + 2]), char(noisy.rgba[i + 1]), char(noisy.rgba[i]), char(noisy.rgba[i + 3])};
    testsupport::write_file(home() / "whole.tga", tga);
    std::string qoi = qoi_header(64, 64);
    // Every pixel is a 0xfe RGB chunk, keeping the stream long and free of runs. Alpha stays at
    // the starting previous pixel's 255.
    for (std::size_t i = 0; i < noisy.rgba.size(); i += 4)
        qoi += {'\xfe', char(noisy.rgba[i]), char(noisy.rgba[i + 1]), char(noisy.rgba[i + 2])};
    qoi += std::string("\0\0\0\0\0\0\0\1", 8);
    testsupport::write_file(home() / "whole.qoi", qoi);

    for (const char* ext : {"png", "jpeg", "webp", "gif", "tga", "qoi"}) {
        SCOPED_TRACE(ext);
        const std::string whole = testsupport::read_file(home() / (std::string("whole.") + ext));
        ASSERT_TRUE(image::load_image((home() / (std::string("whole.") + ext)).string()));
        // Cut inside the image data: two thirds of the file are left.
        const fs::path cut = home() / (std::string("cut.") + ext);
        // Two thirds of each file is past the headers and inside the pixel data.
        testsupport::write_file(cut, whole.substr(0, whole.size() * 2 / 3));
        auto img = image::load_image(cut.string());
        ASSERT_FALSE(img) << "a cut file decoded";
        EXPECT_FALSE(img.error().empty());
        // And nothing is traced from it.
        auto r = route("file.image_to_svg", {{"input_file", cut.string()}, {"output_file", (home() / "cut.svg").string()}});
        EXPECT_FALSE(r);
        EXPECT_FALSE(fs::exists(home() / "cut.svg"));
    }
    // The end marker is part of a QOI stream.
    testsupport::write_file(home() / "nomark.qoi", qoi.substr(0, qoi.size() - 1));
    // A stream missing only the final byte of its end marker must fail.
    auto nomark = image::load_image((home() / "nomark.qoi").string());
    ASSERT_FALSE(nomark);
    EXPECT_EQ(nomark.error(), "QOI data ends early");
}

// Decoder error texts must not carry over between calls. Each file's text, taken alone first, must
// repeat when calls are interleaved and when 24 run at once.
TEST_F(ImageLoad, EachFailureCarriesOnlyItsOwnDecodersText) {
    const Image src = columns(32, 32);
    save_as(src, home() / "whole.jpeg", "jpegsave");
    const std::string jpeg = testsupport::read_file(home() / "whole.jpeg");
    testsupport::write_file(home() / "half.jpeg", jpeg.substr(0, jpeg.size() / 2));
    std::string noise(600, '\0');
    // Deterministic bytes that don't form a PNG.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919u) >> 3);
    testsupport::write_file(home() / "noise.png", noise);
    save_png(src, home() / "png.jpeg");
    const std::string half = (home() / "half.jpeg").string(), rnd = (home() / "noise.png").string(),
                      named = (home() / "png.jpeg").string();

    auto error_of = [](const std::string& path) {
        auto img = image::load_image(path);
        return img ? std::string("decoded") : img.error();
    };
    // Each call's text alone, whatever failed before it.
    const std::string alone_half = error_of(half), alone_rnd = error_of(rnd), alone_named = error_of(named);
    EXPECT_NE(alone_half, "decoded");
    EXPECT_NE(alone_rnd, "decoded");
    EXPECT_NE(alone_named, "decoded");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(error_of(half), alone_half);
        EXPECT_EQ(error_of(rnd), alone_rnd);
        EXPECT_EQ(error_of(named), alone_named);
    }
    // noise.png goes to the PNG decoder by its extension, so no JPEG decoder text may appear in
    // its error.
    EXPECT_EQ(alone_rnd.find("Jpeg"), std::string::npos) << alone_rnd;
    // The error for PNG bytes named .jpeg must be a single line.
    EXPECT_EQ(alone_named.find('\n'), std::string::npos) << alone_named;

    // Many at once, mixed.
    const std::string paths[] = {half, rnd, named};
    const std::string alone[] = {alone_half, alone_rnd, alone_named};
    std::vector<std::future<std::string>> running;
    // 24 threads, eight per file, decode concurrently, and each must still get only its own text.
    for (int i = 0; i < 24; ++i) running.push_back(std::async(std::launch::async, error_of, paths[i % 3]));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(running[i].get(), alone[i % 3]) << paths[i % 3];
}

void put_le(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = char(v >> (8 * i));
}

// A GIF with a two-colour table whose screen and frame declare w x h, and
// `lzw` as its one data sub-block.
std::string gif_declaring(std::uint16_t w, std::uint16_t h, const std::string& lzw = "\x84\x01") {
    // The GIF89a signature and 7-byte logical screen descriptor, followed by a 6-byte global table
    // of two black entries.
    std::string g = "GIF89a" + std::string(7, '\0') + std::string(6, '\0');
    // Screen width and height are little-endian at 6 and 8.
    put_le(g, 6, w, 2);
    put_le(g, 8, h, 2);
    // 0x80 sets the global-table flag with size field 0, meaning 2 entries of 3 bytes.
    g[10] = char(0x80);
    std::string frame(10, '\0');
    // 0x2c opens the image descriptor. Its width and height sit at 5 and 7, after the left and top
    // offsets.
    frame[0] = 0x2c;
    put_le(frame, 5, w, 2);
    put_le(frame, 7, h, 2);
    // Then come LZW minimum code size 2, one sub-block of `lzw` after its length byte, the zero
    // block terminator and the ';' trailer.
    return g + frame + '\x02' + char(lzw.size()) + lzw + std::string("\0;", 2);
}

std::string bmp_declaring(std::int32_t w, std::int32_t h, std::size_t data = 16) {
    // 54 bytes: a 14-byte file header plus a 40-byte BITMAPINFOHEADER, with the pixel offset at 10
    // pointing just past them.
    std::string b = "BM" + std::string(52, '\0');
    put_le(b, 10, 54, 4);
    put_le(b, 14, 40, 4);
    put_le(b, 18, std::uint32_t(w), 4);
    // A negative height is stored as its two's complement and marks a top-down bitmap, so -20000
    // still declares 20000 rows.
    put_le(b, 22, std::uint32_t(h), 4);
    // One plane and 24 bits a pixel, then `data` filler bytes as the pixel data.
    put_le(b, 26, 1, 2);
    put_le(b, 28, 24, 2);
    return b + std::string(data, '\x7f');
}

// An icon directory of one entry holding `image`.
std::string ico_holding(const std::string& image) {
    // A 6-byte icon directory (type 1, one entry) and one 16-byte entry. The entry's width and
    // height bytes stay zero, so the size comes from the held image. Its byte size is at 14 and
    // its data offset, 22, at 18.
    std::string i(22, '\0');
    put_le(i, 2, 1, 2);
    put_le(i, 4, 1, 2);
    put_le(i, 14, std::uint32_t(image.size()), 4);
    put_le(i, 18, 22, 4);
    return i + image;
}

std::string webp_canvas(std::uint32_t w, std::uint32_t h) {
    // RIFF header, WEBP form type and a 10-byte VP8X chunk. The RIFF size counts everything after
    // its first 8 bytes, here 22.
    std::string x = "RIFF" + std::string(4, '\0') + "WEBPVP8X" + std::string(14, '\0');
    put_le(x, 4, std::uint32_t(x.size() - 8), 4);
    put_le(x, 16, 10, 4);
    // Canvas width and height are stored minus one, in 24 bits each.
    put_le(x, 24, w - 1, 3);
    put_le(x, 27, h - 1, 3);
    return x;
}

// Where a GIF's first image descriptor starts.
std::size_t gif_frame_at(const std::string& g) {
    // Skips the 13-byte header and screen descriptor, then a global table of 3 · 2^(n+1) bytes,
    // where n is the packed byte's low three bits; n = 7 gives 768.
    std::size_t p = 13;
    if (g[10] & 0x80) p += 3 * (std::size_t(2) << (g[10] & 7));
    // Extensions start with 0x21 and a label byte, then length-prefixed sub-blocks up to a
    // zero-length terminator.
    while (p < g.size() && g[p] == 0x21) {
        p += 2;
        while (p < g.size() && g[p] != 0) p += std::size_t(std::uint8_t(g[p])) + 1;
        ++p;
    }
    EXPECT_EQ(g[p], 0x2c);
    return p;
}

// The bytes of a PNG's image data chunks.
std::size_t png_data_bytes(std::string_view png) {
    std::size_t total = 0;
    // After the 8-byte signature, each chunk is a 4-byte big-endian length, a 4-byte type, the
    // data and a 4-byte CRC, so the next chunk starts len + 12 later. Only IDAT lengths are
    // summed.
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t len = (std::size_t(std::uint8_t(png[pos])) << 24) | (std::size_t(std::uint8_t(png[pos + 1])) << 16) |
                                (std::size_t(std::uint8_t(png[pos + 2])) << 8) | std::uint8_t(png[pos + 3]);
        if (png.substr(pos + 4, 4) == "IDAT") total += len;
        pos += len + 12;
    }
    return total;
}

// Each file declares a size that is over the bound, or that needs more bytes than the file could
// hold at the format's best compression. load_image and the command must give the same refusal
// text. For PNG the byte count is IDAT data only, since other chunks hold no pixels.
TEST_F(ImageLoad, SmallFilesDeclaringLargeImagesAreRefusedBeforeDecoding) {
    const Image src = columns(8, 8);
    const std::string h = home().string();
    std::string deep = png_declaring(src, 16384, 16384);
    // Byte 24 is IHDR's bit depth. 16 bits a sample doubles the data each pixel needs, and the CRC
    // is recomputed to match.
    deep[24] = 16;  // 16 bits a sample
    put_be(deep, 29, crc32_of(std::string_view(deep).substr(12, 17)), 4);
    struct Case {
        std::string name, bytes;
        std::uint32_t w, h;
        bool over_bound;  // else: too few bytes for the declared size
        std::size_t counted = 0;  // the bytes the text names: the file's, or a PNG's image data
    } cases[] = {
        {"square.gif", gif_declaring(16384, 16384), 16384, 16384, false},
        {"wide.gif", gif_declaring(65535, 65535), 65535, 65535, true},
        {"deep.png", deep, 16384, 16384, false, png_data_bytes(deep)},
        {"under.jpg", jpeg_declaring(home(), src, 16000, 16000), 16000, 16000, false},
        {"huge.bmp", bmp_declaring(20000, -20000), 20000, 20000, true},
        {"under.bmp", bmp_declaring(4000, 4000), 4000, 4000, false},
        {"huge.ico", ico_holding(bmp_declaring(20000, 40000).substr(14)), 20000, 20000, true},
        {"inner.ico", ico_holding(png_declaring(src, 30000, 30000)), 30000, 30000, true},
        {"huge.webp", webp_canvas(20000, 20000), 20000, 20000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(home() / c.name, c.bytes);
        // The expected text comes from the library's own text builders, so the test fixes which
        // refusal and which numbers, not the wording.
        const std::string want = c.over_bound ? image::too_large_text(c.w, c.h)
                                              : image::too_large_for_data_text(c.w, c.h, c.counted ? c.counted : c.bytes.size());
        auto img = image::load_image(h + "/" + c.name);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error(), want);
        auto r = route("file.image_to_svg", {{"input_file", h + "/" + c.name}, {"output_file", h + "/out.svg"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), want);
    }
    // The size refusal's wording, with a multiplication sign between the numbers.
    EXPECT_EQ(image::too_large_text(2000, 1500), "Image too large: 2000 \u00d7 1500");
    EXPECT_FALSE(fs::exists(home() / "out.svg"));
}

// The data ratio of GIF's LZW code, from both sides: a real flat image saved
// by the image library is accepted (a ratio a quarter as large refuses it),
// and a file one byte short of the ratio is refused from its header.
TEST_F(ImageLoad, TheGifDataRatioHoldsRealFilesAndRefusesOneBytePast) {
    // 3000 × 3000 flat black lets LZW compress close to its limit.
    const fs::path flat = home() / "flat.gif";
    save_as(filled(3000, 3000, [](auto, auto) { return std::array<std::uint8_t, 4>{0, 0, 0, 255}; }), flat, "gifsave");
    const std::uintmax_t saved = fs::file_size(flat);
    // At a quarter of the 2731 ratio, 9,000,000 / 682 gives 13,196 bytes. The saved file must be
    // smaller, so a check using that weaker ratio would have refused it.
    ASSERT_LT(saved, 3000u * 3000u / (2731u / 4));
    auto img = image::load_image(flat.string());
    ASSERT_TRUE(img) << saved << " bytes: " << img.error();
    EXPECT_EQ(img->width, 3000u);
    EXPECT_EQ(img->height, 3000u);

    // 3000 x 3000 pixels need 9,000,000 / 2731 = 3,295.5 bytes at the least.
    auto sized = [](std::size_t bytes) {
        // Pads a forged 3000 × 3000 GIF with zero bytes to exactly `bytes` long.
        std::string g = gif_declaring(3000, 3000);
        return g + std::string(bytes - g.size(), '\0');
    };
    const std::string h = home().string();
    // 3294 bytes are refused from the header, while 3295 pass that check and fail only in
    // decoding, pinning the boundary to the byte.
    testsupport::write_file(home() / "past.gif", sized(3294));
    testsupport::write_file(home() / "at.gif", sized(3295));
    auto past = image::load_image(h + "/past.gif");
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), image::too_large_for_data_text(3000, 3000, 3294));
    // Past the header's check, its data is too short for the decoder.
    auto at = image::load_image(h + "/at.gif");
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error(), "GIF data ends early");
}

// The same hash pattern as the cut test uses, so a file decodes the same every time.
Image noise(std::uint32_t w, std::uint32_t h) {
    return filled(w, h, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        const std::uint32_t v = (x * 2654435761u) ^ (y * 40503u);
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), 255};
    });
}

// Saves `bytes` as `name` in `dir`, then loads and traces the file: both fail
// with `error`, or, when it is empty, both succeed and the image is answered.
std::optional<Image> load_and_trace(const fs::path& dir, const std::string& name, const std::string& bytes,
                                    const std::string& error) {
    // Writes the bytes, then loads and traces the same path. On an expected failure both texts
    // must equal `error`; on success the decoded image is returned for comparison. o.svg is shared
    // between calls.
    const fs::path path = dir / name;
    testsupport::write_file(path, bytes);
    auto img = image::load_image(path.string());
    auto traced = route("file.image_to_svg", {{"input_file", path.string()}, {"output_file", (dir / "o.svg").string()}});
    if (!error.empty()) {
        EXPECT_FALSE(img);
        if (!img) {
            EXPECT_EQ(img.error(), error);
        }
        EXPECT_FALSE(traced);
        if (!traced) {
            EXPECT_EQ(traced.error(), error);
        }
        return std::nullopt;
    }
    EXPECT_TRUE(img) << img.error();
    EXPECT_TRUE(traced) << traced.error();
    if (!img) return std::nullopt;
    return std::move(*img);
}

// Files whose data stops before the last pixel fail; files whose only fault
// loses no pixel decode as the whole file does.
TEST_F(ImageLoad, CutImageDataFailsAndHarmlessFaultsDecode) {
    const Image src = noise(64, 64);
    save_as(src, home() / "whole.gif", "gifsave");
    save_as(src, home() / "whole.jpeg", "jpegsave");
    const std::string gif = testsupport::read_file(home() / "whole.gif");
    const std::string jpeg = testsupport::read_file(home() / "whole.jpeg");
    const std::size_t scan = jpeg.find("\xff\xda");
    ASSERT_NE(scan, std::string::npos);
    // The SOS segment's big-endian length follows its marker; entropy-coded data starts after the
    // marker and segment.
    const std::size_t entropy = scan + 2 + ((std::uint8_t(jpeg[scan + 2]) << 8) | std::uint8_t(jpeg[scan + 3]));
    const std::string eoi = "\xff\xd9";
    std::string tall = gif;
    // Raises both the screen and the frame height of the 64-row GIF to 80, so the data runs out 16
    // rows early.
    for (std::size_t at : {std::size_t(8), gif_frame_at(gif) + 7}) put_le(tall, at, 80, 2);
    save_as(filled(16, 16, [](auto, auto) { return std::array<std::uint8_t, 4>{9, 9, 9, 255}; }), home() / "small.gif",
            "gifsave");
    std::string stretched = testsupport::read_file(home() / "small.gif");
    const std::size_t frame = gif_frame_at(stretched);
    // Stretches a small flat GIF to 2000 × 1500 in both screen and frame; its few bytes can't
    // cover that many pixels.
    for (std::size_t at : {std::size_t(6), frame + 5}) put_le(stretched, at, 2000, 2);
    for (std::size_t at : {std::size_t(8), frame + 7}) put_le(stretched, at, 1500, 2);

    // half.jpeg keeps half the entropy data, then restores the end marker, so scans end early
    // inside an intact structure. stray.jpeg puts three bytes outside any segment before the scan.
    // tail.jpeg adds bytes after the end marker. notrailer.gif lacks only its ';' trailer. None of
    // those three faults loses a pixel.
    struct Case {
        std::string name, bytes, error;  // empty error: decodes as the whole file
    } cases[] = {
        {"cut.gif", gif.substr(0, gif.size() * 2 / 3) + std::string("\0;", 2), "GIF data ends early"},
        {"tall.gif", tall, "GIF data ends early"},
        // Too few bytes for the size at all: refused from the header.
        {"stretched.gif", stretched, image::too_large_for_data_text(2000, 1500, stretched.size())},
        {"half.jpeg", jpeg.substr(0, entropy + (jpeg.size() - 2 - entropy) / 2) + eoi, "JPEG data ends early"},
        {"stray.jpeg", jpeg.substr(0, scan) + "\x01\x02\x03" + jpeg.substr(scan), ""},
        {"tail.jpeg", jpeg + "trailing bytes", ""},
        {"notrailer.gif", gif.substr(0, gif.size() - 1), ""},
    };
    const auto whole_gif = image::load_image((home() / "whole.gif").string());
    const auto whole_jpeg = image::load_image((home() / "whole.jpeg").string());
    ASSERT_TRUE(whole_gif && whole_jpeg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = load_and_trace(home(), c.name, c.bytes, c.error);
        if (img) {
            // The harmless-fault files must decode to exactly the whole file's bytes.
            EXPECT_EQ(img->rgba, (c.name.ends_with(".gif") ? whole_gif : whole_jpeg)->rgba);
        }
    }
}

// `img` coded by libjpeg with arithmetic coding, as cjpeg -arithmetic writes it.
std::string arithmetic_jpeg(const Image& img, bool progressive = false, int restart_rows = 0) {
    // Encodes through libjpeg directly. Its standard error manager exits the process on error, so
    // a failure here ends the run, not just the test.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and reports its address and size after
    // compression; the buffer is released with free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.arith_code = TRUE;
    // A positive restart_in_rows puts a restart marker every that many MCU rows; 0 means none.
    c.restart_in_rows = restart_rows;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(img.width) * 3);
    while (c.next_scanline < c.image_height) {
        // Copies only each pixel's RGB bytes, since the input is declared as three components.
        for (std::uint32_t x = 0; x < img.width; ++x) std::copy_n(img.at(x, c.next_scanline), 3, &row[x * 3]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string s(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return s;
}

// A photograph's smooth shapes, at the size of libjpeg's test image.
Image photo(std::uint32_t w = 227, std::uint32_t h = 149) {
    return filled(w, h, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        // Sine and cosine waves give smooth colour, and x·y truncated to a byte gives fine detail
        // in blue.
        const double r = 128 + 100 * std::sin(x / 9.0) * std::cos(y / 7.0), g = 128 + 90 * std::sin((x + y) / 13.0);
        return {std::uint8_t(r), std::uint8_t(g), std::uint8_t(x * y), 255};
    });
}

// Arithmetic-coded scans that stop early decode without a warning; the file
// cut in half with its end marker put back is refused as the Huffman form is.
TEST_F(ImageLoad, CutArithmeticJpegFails) {
    // Whole arithmetic-coded files must decode, including progressive ones, ones with restarts and
    // ones with long flat areas. Halved files with the end marker restored, files cut with none,
    // and files missing their last tenth must give the same text as cut Huffman files.
    const std::string eoi = "\xff\xd9";
    auto halved = [&](const std::string& jpeg) { return jpeg.substr(0, jpeg.size() / 2) + eoi; };
    const std::string plain = arithmetic_jpeg(photo()), progressive = arithmetic_jpeg(photo(), true),
                      restarts = arithmetic_jpeg(photo(), false, 2);
    // A flat lower half: the encoder leaves out the zero bytes its code ends with.
    const std::string flat_tail = arithmetic_jpeg(filled(1500, 1500, [](std::uint32_t x, std::uint32_t y) {
        // Rows above 500 vary and the lower 1000 are white, so the coded data ends in a long flat
        // stretch.
        return y < 500 ? std::array<std::uint8_t, 4>{std::uint8_t(x * 7 + y * 3), std::uint8_t(x ^ y), 40, 255}
                       : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    }));
    // A large all-white image codes to very few bytes.
    const std::string white = arithmetic_jpeg(filled(3000, 3000, [](auto, auto) {
        return std::array<std::uint8_t, 4>{255, 255, 255, 255};
    }));
    ASSERT_EQ(std::uint8_t(plain[plain.find("\xff\xc9") + 1]), 0xc9);  // arithmetic, sequential
    struct Case {
        std::string name, bytes;
        bool refused;
    } cases[] = {
        {"whole.jpeg", plain, false},
        {"progressive.jpeg", progressive, false},
        {"restarts.jpeg", restarts, false},
        {"flat-tail.jpeg", flat_tail, false},
        {"white.jpeg", white, false},
        {"half.jpeg", halved(plain), true},
        {"half-progressive.jpeg", halved(progressive), true},
        {"half-restarts.jpeg", halved(restarts), true},
        {"no-end.jpeg", plain.substr(0, plain.size() * 2 / 3), true},
        {"last-rows.jpeg", plain.substr(0, plain.size() * 9 / 10) + eoi, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load_and_trace(home(), c.name, c.bytes, c.refused ? "JPEG data ends early" : "");
    }
}

// The decoders work on bytes read once: the file is gone before they run.
TEST_F(ImageLoad, DecodersTakeTheBytesNotTheFile) {
    // Bytes read by read_image_file are decoded after the file is deleted. They must equal a load
    // from the path, so decode_image needs only the bytes it was given.
    const Image src = columns(12, 6);
    const std::pair<const char*, const char*> formats[] = {{"gif", "gifsave"},   {"jpeg", "jpegsave"},
                                                           {"webp", "webpsave"}, {"tiff", "tiffsave"},
                                                           {"bmp", "magicksave"}, {"hdr", "radsave"},
                                                           {"exr", "magicksave"}};
    for (const auto& [ext, saver] : formats) {
        SCOPED_TRACE(ext);
        const fs::path path = home() / (std::string("a.") + ext);
        save_as(src, path, saver, std::string_view(saver) == "magicksave" ? ext : nullptr);
        const auto from_file = image::load_image(path.string());
        ASSERT_TRUE(from_file) << from_file.error();
        auto file = image::read_image_file(path.string());
        ASSERT_TRUE(file) << file.error();
        fs::remove(path);
        const auto from_bytes = image::decode_image(*file);
        ASSERT_TRUE(from_bytes) << from_bytes.error();
        EXPECT_EQ(from_bytes->rgba, from_file->rgba);
    }
}

// Another process rewriting and cutting the file meanwhile gives results or
// errors, never a fault.
TEST_F(ImageLoad, AFileRewrittenWhileDecodedGivesResultsOrErrors) {
    // Few colours: the GIF saver is quick with them.
    const Image src = columns(256, 256);
    // Each file is rewritten and truncated by a Rewriter while load_image runs for 200 ms. Any mix
    // of decodes and failures passes, but every decode must have the full width.
    const std::pair<const char*, const char*> formats[] = {
        {"gif", "gifsave"}, {"webp", "webpsave"}, {"bmp", "magicksave"}, {"jpeg", "jpegsave"}, {"png", nullptr}};
    for (const auto& [ext, saver] : formats) {
        SCOPED_TRACE(ext);
        const fs::path path = home() / (std::string("moving.") + ext);
        if (saver) save_as(src, path, saver, std::string_view(ext) == "bmp" ? "bmp" : nullptr);
        else save_png(src, path);
        const std::string whole = testsupport::read_file(path);
        int decoded = 0, failed = 0;
        {
            // Gives each rewrite's length: every third round the whole file, otherwise a half to a
            // sixth of it.
            testsupport::Rewriter rewriter(path.string(), whole, [&](std::size_t round) {
                return round % 3 == 0 ? whole.size() : whole.size() / (2 + round % 5);
            });
            // A fixed time window rather than a count keeps the test's length the same for slow
            // and fast decoders.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (std::chrono::steady_clock::now() < until) {
                auto img = image::load_image(path.string());
                if (!img) {
                    ++failed;
                    continue;
                }
                ++decoded;
                EXPECT_EQ(img->width, 256u);
            }
        }
        // At least one load must have finished inside the window.
        EXPECT_GT(decoded + failed, 0);
    }
}

// The bundled image functions are offered for what the loader reads, the
// common photo names among them.
TEST(BundledImageFunctions, MatchTheLoadersExtensions) {
    // Reads the trace and background-removal functions' config files from the source tree's
    // resources.
    const fs::path functions = fs::path(QUILLMARSH_SOURCE_DIR) / "resources" / "functions" / "files";
    for (const char* name : {"trace_to_svg", "remove_background"}) {
        SCOPED_TRACE(name);
        const Json config = Json::parse(testsupport::read_file(functions / name / "config.json"));
        const auto exts = config.at("matches").at("extensions").get<std::vector<std::string>>();
        // Every listed extension must be one the loader accepts, and the common photo names must
        // all be listed.
        for (const auto& ext : exts) EXPECT_TRUE(image::is_accepted_extension(ext)) << ext;
        for (const char* common : {"jpg", "jpe", "jpeg", "tif", "tiff", "png"})
            EXPECT_NE(std::find(exts.begin(), exts.end(), common), exts.end()) << common;
    }
}

}  // namespace
