/*
 * Tests for the PNG optimiser, run both through the command router and through the library's
 * reading, reduction, filtering and compression functions. Fixtures come from encode, which has
 * libpng write a Spec whose sample callback yields every channel of every pixel. Others are put
 * together chunk by chunk with png_of, with_chunk and with_bad_crc. The PngOptimize fixture's
 * optimise routes one file from in.png to out.png in a fresh temporary folder. It checks that the
 * decoded pixels are unchanged and that an unshrunk result leaves the input's bytes, then returns
 * the output for form and chunk checks.
 */
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include "command_check.h"
#include "commands/command_router.h"
#include "png_decode.h"
#include "test_env.h"
#include "thelib/image/png_opt/chunks.h"
#include "thelib/image/png_opt/filter.h"
#include "thelib/image/png_opt/read.h"
#include "thelib/image/png_opt/optimize.h"
#include "thelib/image/png_opt/reduce.h"
#include "thelib/image/png_opt/write.h"

// Fixtures name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace testsupport;
using project::commands::command_router::route;
namespace fs = std::filesystem;

namespace {

// A PNG written by libpng from samples given per pixel and channel.
struct Spec {
    // Defaults give a 40 × 30 RGB image at 8 bits, not interlaced. sample has no default, and
    // encode calls it once per pixel and channel, so every Spec must set it and it must return
    // values below 2 to the power depth.
    std::uint32_t width = 40, height = 30;
    int color_type = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlace = false;
    std::function<unsigned(std::uint32_t x, std::uint32_t y, unsigned channel)> sample;
    // Each of these fields writes its chunk only when non-empty or set: palette gives PLTE,
    // palette_alpha a palette tRNS, key a colour-key tRNS, background bKGD, significant sBIT, and
    // each text one tEXt chunk.
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    std::optional<png_color_16> key, background;
    std::optional<png_color_8> significant;
    std::vector<std::string> texts;
};

// Samples per pixel for a PNG colour type. Grey and palette fall to the default of one, because a
// palette pixel is a single index sample.
unsigned channels(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGBA: return 4;
    default: return 1;
    }
}

// libpng's write callback. The io pointer is the std::string that encode passed to
// png_set_write_fn, so each block of output is appended to it in order.
void append_bytes(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// Output goes to memory, so a flush has nothing to do.
void no_flush(png_structp) {}

// Builds a complete PNG in memory from a Spec: the header and optional chunks first, then rows
// packed by bit offset, then the image and its end.
std::string encode(const Spec& s) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any write error. The test records a failure and returns an empty
    // string as the fixture.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.color_type,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.palette_alpha.empty())
        png_set_tRNS(png, info, s.palette_alpha.data(), static_cast<int>(s.palette_alpha.size()), nullptr);
    // A colour key goes through png_set_tRNS with no palette entries. png_color_16 holds index,
    // red, green, blue and grey, and libpng takes the grey or the RGB part according to the colour
    // type.
    if (s.key) png_set_tRNS(png, info, nullptr, 0, &*s.key);
    if (s.background) png_set_bKGD(png, info, &*s.background);
    if (s.significant) png_set_sBIT(png, info, &*s.significant);
    // Each text becomes an uncompressed tEXt chunk with keyword Comment. The png_text entries only
    // point into s.texts, whose strings outlive the png_set_text call.
    std::vector<png_text> texts;
    for (const auto& t : s.texts)
        texts.push_back({PNG_TEXT_COMPRESSION_NONE, const_cast<char*>("Comment"), const_cast<char*>(t.c_str()), t.size(), 0, nullptr, nullptr});
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    png_write_info(png, info);
    const unsigned ch = channels(s.color_type);
    // Bytes per row, rounding the row's bits up. 40 RGB pixels at 8 bits give 120 bytes. 9 grey
    // pixels at 2 bits give 18 bits, so (18 + 7) / 8 = 3 bytes.
    const std::size_t row_bytes = (std::size_t{s.width} * ch * s.depth + 7) / 8;
    // Rows start zeroed because samples narrower than a byte are ORed into place.
    std::vector<std::vector<png_byte>> rows(s.height, std::vector<png_byte>(row_bytes, 0));
    for (std::uint32_t y = 0; y < s.height; ++y) {
        // Bit offset of the next sample within the row, advancing by depth for each channel of
        // each pixel.
        std::size_t bit = 0;
        for (std::uint32_t x = 0; x < s.width; ++x)
            for (unsigned c = 0; c < ch; ++c, bit += s.depth) {
                const unsigned v = s.sample(x, y, c);
                // 16-bit samples are stored big-endian, high byte first, as PNG requires.
                if (s.depth == 16) {
                    rows[y][bit / 8] = static_cast<png_byte>(v >> 8);
                    rows[y][bit / 8 + 1] = static_cast<png_byte>(v);
                } else {
                    // Packs from the high bits down. At depth 2 and bit offset 2 the shift is 8 -
                    // 2 - 2 = 4, so a sample of 3 lands as 0x30; at depth 8 the shift is always 0.
                    // A sample wider than depth would spill into its neighbour's bits.
                    rows[y][bit / 8] |= static_cast<png_byte>(v << (8 - s.depth - bit % 8));
                }
            }
    }
    // png_write_image takes the whole image at once as one pointer per row, so the same rows also
    // serve interlaced fixtures.
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    // Frees libpng's write and info structures; by now every byte is already in out.
    png_destroy_write_struct(&png, &info);
    return out;
}

// Deterministic noise at a bit depth.
std::function<unsigned(std::uint32_t, std::uint32_t, unsigned)> noise(int depth, unsigned seed = 1) {
    // Hashes position, channel and seed into a repeatable value, so the same Spec always encodes
    // the same bytes. The seed enters through the channel term, giving a different pattern for
    // each seed.
    return [depth, seed](std::uint32_t x, std::uint32_t y, unsigned c) {
        std::uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ ((c + seed) * 83492791u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        // Masks to the depth's range, as encode requires: depth 1 keeps 0 or 1, depth 4 keeps 0 to
        // 15, and depth 16 keeps 0 to 65535.
        return depth == 16 ? h & 0xffff : h & ((1u << depth) - 1);
    };
}

// The IHDR fields that the optimiser may change; the defaulted == compares all three.
struct Form {
    int color_type, depth, interlace;
    bool operator==(const Form&) const = default;
};

// Reads IHDR at fixed offsets, which works because IHDR is the first chunk. The 8 signature bytes
// plus 4 length and 4 type bytes put its data at 16, so bit depth is at 24, colour type at 25 and
// interlace method at 28. The input must be at least 29 bytes long.
Form form_of(const std::string& png) {
    return {static_cast<unsigned char>(png[25]), static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[28])};
}

// Chunk type names in file order, as read_chunks returns them with its second argument false. A
// read error is recorded and gives an empty list.
std::vector<std::string> chunk_types(const std::string& png) {
    std::vector<std::string> types;
    auto chunks = project::thelib::png_opt::read_chunks(png, false);
    EXPECT_TRUE(chunks) << chunks.error();
    if (chunks)
        for (const auto& c : *chunks) types.push_back(c.type);
    return types;
}

// With QM_PNG_INPUTS naming a folder, every input optimised here is saved
// there too, so that a script can weigh the output against another build's.
void save_input(const std::string& png) {
    // The counter is static, so file names keep counting across all tests in one run. It only
    // advances when the variable is set.
    static int saved = 0;
    if (const char* folder = std::getenv("QM_PNG_INPUTS"))
        write_file(fs::path(folder) / ("input-" + std::to_string(saved++) + ".png"), png);
}

// Each test gets a fresh temporary folder; p turns a file name into its full path there, as a
// string.
class PngOptimize : public ::testing::Test {
protected:
    TempDir dir;
    std::string p(const std::string& name) const { return (dir / name).string(); }

    // Optimises `input` to out.png and checks that the pixels are the same.
    std::string optimise(const std::string& input, const std::string& label) {
        // Saved first, so that an input is kept even when its optimisation then fails.
        save_input(input);
        write_file(dir / "in.png", input);
        // The command takes input_file and output_file. A success holds output_paths, content,
        // status and message; a failure holds an error text.
        auto r = route("file.image.png_optimize", {{"input_file", p("in.png")}, {"output_file", p("out.png")}});
        EXPECT_TRUE(r) << label << ": " << r.error();
        // An empty return tells callers that the route failed, and that failure has already been
        // recorded.
        if (!r) return {};
        // output_paths must list only out.png, and content must carry the same path.
        EXPECT_EQ(r->output_paths, std::vector<std::string>{p("out.png")});
        EXPECT_EQ(r->content, p("out.png"));
        const std::string output = read_file(dir / "out.png");
        // decode_png gives every pixel's channels, so == compares the whole image between input
        // and output.
        auto before = decode_png(input), after = decode_png(output);
        EXPECT_TRUE(before && after) << label;
        if (before && after) {
            EXPECT_TRUE(*before == *after) << label << ": the pixels changed";
        }
        // A re-encoding that is not smaller is not written: the input's bytes are.
        if (r->message.empty()) EXPECT_EQ(form_of(output).interlace, 0) << label;
        else EXPECT_EQ(output, input) << label;
        // Callers receive the bytes written to out.png, which equal the input wherever the command
        // kept it.
        return output;
    }
};

// Expected forms are {colour type, bit depth, interlace} using PNG's colour type numbers: 0 grey,
// 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. Samples of only 0 and 255 fit 1-bit grey. A 16-bit
// sample k·257 has equal high and low bytes (200 · 257 = 0xC8C8), so 8 bits keep it. Equal RGB
// channels become grey, and three RGB colours become a 2-bit palette. The 1 × 1 interlaced image
// keeps interlace 1 because its input bytes are kept.
TEST_F(PngOptimize, EveryColourTypeAndDepthKeepsItsPixels) {
    // Four palette entries, so indexes 0 to 3 fit two bits. That is why both palette cases expect
    // depth 2, whatever depth they were written at.
    std::vector<png_color> four{{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 30}};
    struct Case {
        std::string label;
        Spec spec;
        Form expected;
    } cases[] = {
        {"grey 1", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 1, .sample = noise(1)}, {0, 1, 0}},
        {"grey 2", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 2, .sample = noise(2)}, {0, 2, 0}},
        {"grey 4", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 4, .sample = noise(4)}, {0, 4, 0}},
        {"grey 8", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 8, .sample = noise(8)}, {0, 8, 0}},
        {"grey 8, two levels", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 8,
                                .sample = [](std::uint32_t x, std::uint32_t, unsigned) { return x % 2 ? 255u : 0u; }}, {0, 1, 0}},
        {"grey 16", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 16, .sample = noise(16)}, {0, 16, 0}},
        {"grey 16 as k*257", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 16,
                              .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return ((x * 7 + y * 13) % 256) * 257; }}, {0, 8, 0}},
        {"grey 16, one sample off", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 16,
                                     .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return x == 5 && y == 5 ? 0x1234u : 0x3434u; }}, {0, 16, 0}},
        {"grey alpha 8", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 8, .sample = noise(8)}, {4, 8, 0}},
        {"grey alpha 16", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 16, .sample = noise(16)}, {4, 16, 0}},
        {"rgb 8", {.color_type = PNG_COLOR_TYPE_RGB, .depth = 8, .sample = noise(8)}, {2, 8, 0}},
        {"rgb 8 holding grey", {.color_type = PNG_COLOR_TYPE_RGB, .depth = 8,
                                .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return (x * 17 + y * 29) % 256; }}, {0, 8, 0}},
        {"rgb 8, three colours", {.color_type = PNG_COLOR_TYPE_RGB, .depth = 8,
                                  .sample = [](std::uint32_t x, std::uint32_t, unsigned c) { return (x % 3) * 40 + c * 7; }}, {3, 2, 0}},
        {"rgb 16", {.color_type = PNG_COLOR_TYPE_RGB, .depth = 16, .sample = noise(16)}, {2, 16, 0}},
        {"rgba 16 as k*257", {.color_type = PNG_COLOR_TYPE_RGBA, .depth = 16,
                              .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return ((x * 31 + y * 7 + c * 91) % 256) * 257; }}, {6, 8, 0}},
        {"rgba 16 opaque", {.color_type = PNG_COLOR_TYPE_RGBA, .depth = 16,
                            .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return c == 3 ? 0xffffu : noise(16)(x, y, c); }}, {2, 16, 0}},
        // One channel off the k·257 form keeps all four at 16 bits, alpha included.
        {"rgba 16 as k*257 but one alpha", {.color_type = PNG_COLOR_TYPE_RGBA, .depth = 16,
                                            .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return c == 3 && x == 3 && y == 2 ? 0x1234u : ((x * 31 + y * 7 + c * 91) % 256) * 257; }}, {6, 16, 0}},
        {"grey alpha 16 as k*257 but one alpha", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 16,
                                                  .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return c == 1 && x == 3 && y == 2 ? 0x80ffu : ((x * 31 + y * 7 + c * 91) % 256) * 257; }}, {4, 16, 0}},
        {"rgba 8 opaque", {.color_type = PNG_COLOR_TYPE_RGBA, .depth = 8,
                           .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return c == 3 ? 255u : noise(8)(x, y, c); }}, {2, 8, 0}},
        {"rgba 8", {.color_type = PNG_COLOR_TYPE_RGBA, .depth = 8, .sample = noise(8)}, {6, 8, 0}},
        // At most 256 colours either way: the palette pays only where its own bytes are outweighed.
        {"rgb of 256 pixels, direct", {.width = 16, .height = 16, .color_type = PNG_COLOR_TYPE_RGB, .depth = 16,
                                       .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return noise(8)(x, y, c) * 257; }}, {2, 8, 0}},
        {"rgb of four colours, palette", {.color_type = PNG_COLOR_TYPE_RGB, .depth = 8,
                                          .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return (x + y + c) % 4 * 60; }}, {3, 2, 0}},
        {"palette 2 bits of 8", {.color_type = PNG_COLOR_TYPE_PALETTE, .depth = 8,
                                 .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return (x + y) % 4; }, .palette = four}, {3, 2, 0}},
        {"palette 4", {.color_type = PNG_COLOR_TYPE_PALETTE, .depth = 4,
                       .sample = [](std::uint32_t x, std::uint32_t, unsigned) { return x % 4; }, .palette = four}, {3, 2, 0}},
        {"interlaced rgb", {.width = 37, .height = 23, .color_type = PNG_COLOR_TYPE_RGB, .depth = 8, .interlace = true, .sample = noise(8)}, {2, 8, 0}},
        {"interlaced grey 2", {.width = 9, .height = 5, .color_type = PNG_COLOR_TYPE_GRAY, .depth = 2, .interlace = true, .sample = noise(2)}, {0, 2, 0}},
        // Not smaller when re-encoded: kept as it is, interlaced.
        {"interlaced 1 × 1", {.width = 1, .height = 1, .color_type = PNG_COLOR_TYPE_RGBA, .depth = 16, .interlace = true, .sample = noise(16)}, {6, 16, 1}},
    };
    // Each case is encoded, optimised and checked against its expected form. An empty output means
    // the route failed, which has already been reported.
    for (const auto& c : cases) {
        const std::string out = optimise(encode(c.spec), c.label);
        if (out.empty()) continue;
        EXPECT_EQ(form_of(out), c.expected) << c.label << ": colour type " << form_of(out).color_type << ", depth "
                                            << form_of(out).depth;
    }
}

// Transparency must come through exactly. The first case has six distinct RGBA values, three
// colours each at alpha 0 and 255. Six values need three bits, and PNG has no 3-bit depth, so the
// result is a 4-bit palette. When only column 0 is transparent, RGBA can become RGB with a key. In
// the 16-bit grey-alpha case every opaque grey has its top bit set, so none equals the transparent
// grey 7 and a key fits.
TEST_F(PngOptimize, TransparencyStaysExact) {
    // Entries 0 and 3 share a colour but get alphas 255 and 0 below, so they must stay two
    // distinct entries.
    std::vector<png_color> pal{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
    struct Case {
        std::string label;
        Spec spec;
        Form expected;
    } cases[] = {
        // Fully transparent pixels of different colours stay distinct.
        {"rgba, transparent pixels of three colours", {.width = 256, .height = 64, .color_type = PNG_COLOR_TYPE_RGBA, .depth = 8,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return c == 3 ? (y % 2 ? 255u : 0u) : (x % 3 == c ? 200u : 0u); }}, {3, 4, 0}},
        {"palette with alpha", {.color_type = PNG_COLOR_TYPE_PALETTE, .depth = 8,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return (x + 2 * y) % 4; }, .palette = pal, .palette_alpha = {255, 128, 0, 0}}, {3, 2, 0}},
        {"grey with a key", {.color_type = PNG_COLOR_TYPE_GRAY, .depth = 8,
          .sample = [](std::uint32_t x, std::uint32_t, unsigned) { return x * 5; }, .key = png_color_16{0, 0, 0, 0, 30}}, {0, 8, 0}},
        {"rgb with a key", {.color_type = PNG_COLOR_TYPE_RGB, .depth = 8, .sample = noise(8, 3),
          .key = png_color_16{0, 1, 2, 3, 0}}, {2, 8, 0}},
        {"rgba, one transparent colour", {.color_type = PNG_COLOR_TYPE_RGBA, .depth = 8,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return x == 0 ? (c == 3 ? 0u : 9u) : (c == 3 ? 255u : noise(8)(x, y, c)); }}, {2, 8, 0}},
        {"grey alpha 16, key possible", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 16,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) { return c == 1 ? (x == 0 ? 0u : 0xffffu) : (x == 0 ? 7u : noise(16)(x, y, 0) | 1u << 15); }}, {0, 16, 0}},
    };
    for (const auto& c : cases) {
        const std::string out = optimise(encode(c.spec), c.label);
        if (out.empty()) continue;
        EXPECT_EQ(form_of(out), c.expected) << c.label << ": colour type " << form_of(out).color_type << ", depth "
                                            << form_of(out).depth;
    }
}

// Grey held in RGB becomes 8-bit grey, and the metadata follows the new form. sBIT of red 5, green
// 6, blue 7 becomes the single grey byte 7, the largest of the three. bKGD of red, green and blue
// 40 becomes one 16-bit grey of 40, the bytes 0x00 0x28. The tEXt data is the keyword, a NUL and
// the text: 7 + 1 + 12 = 20 bytes.
TEST_F(PngOptimize, MetadataIsKeptAndRewrittenForTheNewForm) {
    Spec spec{.color_type = PNG_COLOR_TYPE_RGB, .depth = 8,
              .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return (x * 5 + y * 11) % 256; },
              .background = png_color_16{0, 40, 40, 40, 0}, .significant = png_color_8{5, 6, 7, 0, 0},
              .texts = {"made by hand"}};
    const std::string out = optimise(encode(spec), "grey in rgb");
    EXPECT_EQ(form_of(out), (Form{0, 8, 0}));
    // The chunks must come out in this order; IEND does not appear in read_chunks's list.
    EXPECT_EQ(chunk_types(out), (std::vector<std::string>{"IHDR", "tEXt", "sBIT", "bKGD", "IDAT"})) << "order";
    auto chunks = project::thelib::png_opt::read_chunks(out, false);
    ASSERT_TRUE(chunks);
    // Only these three chunk types are checked byte for byte; any others in the list are passed
    // over.
    for (const auto& c : *chunks) {
        if (c.type == "sBIT") {
            EXPECT_EQ(c.data, std::string(1, '\x07'));
        } else if (c.type == "bKGD") {
            EXPECT_EQ(c.data, std::string("\x00\x28", 2));
        } else if (c.type == "tEXt") {
            EXPECT_EQ(c.data, std::string("Comment\0made by hand", 20));
        }
    }

    // A background colour that no pixel has joins the palette.
    std::vector<png_color> two{{0, 0, 0}, {255, 255, 255}};
    // Odd columns are (250, 250, 250) and even ones (0, 30, 60). Adding the background (1, 2, 3),
    // which no pixel has, makes three entries, so the result is a 2-bit palette.
    Spec paletted{.color_type = PNG_COLOR_TYPE_RGB, .depth = 8,
                  .sample = [](std::uint32_t x, std::uint32_t, unsigned c) { return x % 2 ? 250u : c * 30; },
                  .background = png_color_16{0, 1, 2, 3, 0}};
    const std::string out2 = optimise(encode(paletted), "background joins the palette");
    EXPECT_EQ(form_of(out2), (Form{3, 2, 0}));
    auto c2 = project::thelib::png_opt::read_chunks(out2, false);
    ASSERT_TRUE(c2);
    std::string plte, bkgd;
    for (const auto& c : *c2) {
        if (c.type == "PLTE") plte = c.data;
        if (c.type == "bKGD") bkgd = c.data;
    }
    // In palette form bKGD is a single palette index. The entry it names, three bytes starting at
    // index · 3, must be the background colour.
    ASSERT_EQ(bkgd.size(), 1u);
    // Checks that the index's entry lies inside PLTE before substr reads it.
    ASSERT_LT(static_cast<std::size_t>(bkgd[0]) * 3 + 2, plte.size());
    EXPECT_EQ(plte.substr(static_cast<std::size_t>(bkgd[0]) * 3, 3), std::string("\x01\x02\x03", 3));
}

// Sets a wrong CRC on the first chunk of that type.
std::string with_bad_crc(std::string png, const std::string& type) {
    // Finds the first occurrence of the type's four letters and reads the chunk length from the
    // two bytes before them. Those are the low half of the big-endian length, enough for chunks
    // under 65536 bytes. It then flips bits in the first CRC byte, which follows the 4-byte type
    // and the data. The type must be present in the file.
    const auto at = png.find(type);
    const std::size_t length = static_cast<unsigned char>(png[at - 1]) | static_cast<unsigned char>(png[at - 2]) << 8;
    png[at + 4 + length] ^= 0x5a;
    return png;
}

TEST_F(PngOptimize, ACorruptChecksumIsTolerated) {
    // Few colours, so that the re-encoded file is smaller and written.
    Spec spec{.color_type = PNG_COLOR_TYPE_RGB, .depth = 8,
              .sample = [](std::uint32_t x, std::uint32_t, unsigned c) { return (x % 3) * 40 + c * 7; }, .texts = {"checksum"}};
    // The CRC damage makes the strict chunk reader refuse the file, yet the command below still
    // accepts it.
    const std::string bad = with_bad_crc(encode(spec), "tEXt");
    EXPECT_FALSE(project::thelib::png_opt::read_chunks(bad, false));
    // The few colours make the re-encoding smaller, so out.png is a new file rather than the
    // damaged input kept. That is what lets the strict read below pass.
    const std::string out = optimise(bad, "bad tEXt CRC");
    // The output is a sound file again, with the text.
    ASSERT_TRUE(project::thelib::png_opt::read_chunks(out, false));
    EXPECT_NE(out.find("checksum"), std::string::npos);
}

// Inputs that are not PNGs must fail both to a new path and in place, leaving no out.png, no
// temporary file and the input unchanged. After that, parameter and path errors are checked by
// their messages.
TEST_F(PngOptimize, WhatIsNotAPngFailsAndWritesNothing) {
    static constexpr char kJpeg[] = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9";
    const std::string jpeg(kJpeg, sizeof kJpeg - 1);
    // A valid RGB file cut 20 bytes after the start of the IDAT type name: 4 type bytes and 16
    // data bytes remain. The rest of the data, its CRC and IEND are lost.
    std::string cut = encode({.color_type = PNG_COLOR_TYPE_RGB, .depth = 8, .sample = noise(8)});
    cut.resize(cut.find("IDAT") + 20);
    struct Case {
        std::string label, bytes;
    } cases[] = {{"jpeg", jpeg}, {"empty", ""}, {"image data cut short", cut}, {"signature only", std::string(project::thelib::png_opt::kSignature)}};
    for (const auto& c : cases) {
        // photo.png is overwritten each round, so exactly one file should be in the folder after
        // both routes.
        write_file(dir / "photo.png", c.bytes);
        auto r = route("file.image.png_optimize", {{"input_file", p("photo.png")}, {"output_file", p("out.png")}});
        ASSERT_FALSE(r) << c.label;
        EXPECT_FALSE(r.error().empty());
        EXPECT_FALSE(fs::exists(dir / "out.png")) << c.label;
        // In place, the file stays as it was.
        auto again = route("file.image.png_optimize", {{"input_file", p("photo.png")}, {"output_file", p("photo.png")}});
        ASSERT_FALSE(again);
        EXPECT_EQ(read_file(dir / "photo.png"), c.bytes) << c.label;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.label << ": a temporary file was left";
    }
    // With no output_file, the command fails on the missing parameter.
    EXPECT_EQ(route_text("file.image.png_optimize", {{"input_file", p("photo.png")}}), error_text("Missing parameter: output_file"));
    // With the parameters named input_path and output_path, the expected error concerns the absent
    // none.png rather than a missing parameter.
    EXPECT_EQ(route_text("file.image.png_optimize", {{"input_path", p("none.png")}, {"output_path", p("o.png")}}),
              error_text("No such file or directory (os error 2)"));
    write_file(dir / "ok.png", encode({.color_type = PNG_COLOR_TYPE_GRAY, .depth = 8, .sample = noise(8)}));
    // A valid input routed to a folder that does not exist gives the same operating-system error.
    EXPECT_EQ(route_text("file.image.png_optimize", {{"input_file", p("ok.png")}, {"output_file", p("no/dir/o.png")}}),
              error_text("No such file or directory (os error 2)"));
}

// Writing to a new path copies the input's mode and times, and in place a smaller result replaces
// the file. An unshrinkable result in place leaves the file untouched, with the same inode and
// change time. Sent to a new path, it is copied as it stands with the input's attributes.
TEST_F(PngOptimize, InPlaceAndToANewPathWithTheInputsAttributes) {
    const std::string original = encode({.color_type = PNG_COLOR_TYPE_RGBA, .depth = 8,
                                         .sample = [](std::uint32_t x, std::uint32_t, unsigned c) { return c == 3 ? 255u : x * 8; }});
    write_file(dir / "a.png", original);
    ASSERT_EQ(::chmod(p("a.png").c_str(), 0640), 0);
    // utimensat takes the access time first, then the modification time: 1000000000 s, and
    // 1200000000 s plus 500 ns.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p("a.png").c_str(), times, 0), 0);

    ASSERT_TRUE(route("file.image.png_optimize", {{"input_file", p("a.png")}, {"output_file", p("b.png")}}));
    EXPECT_EQ(read_file(dir / "a.png"), original);
    struct stat st {};
    ASSERT_EQ(::stat(p("b.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    const std::string first = read_file(dir / "b.png");
    // The input is opaque grey stored as RGBA (alpha 255, every colour channel x·8), so the
    // optimiser has a smaller form to choose and b.png comes out smaller.
    EXPECT_LT(first.size(), original.size());
    EXPECT_TRUE(*decode_png(first) == *decode_png(original));

    // In place: replaced by the smaller file.
    auto in_place = route("file.image.png_optimize", {{"input_file", p("a.png")}, {"output_file", p("a.png")}});
    ASSERT_TRUE(in_place);
    EXPECT_EQ(in_place->message, "");
    EXPECT_EQ(read_file(dir / "a.png"), first);

    // Again on the optimal result, which re-encoding would not make smaller: in place
    // the file is not touched, to a new path it is copied with the input's attributes.
    ASSERT_EQ(::utimensat(AT_FDCWD, p("a.png").c_str(), times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(p("a.png").c_str(), &before), 0);
    auto kept = route("file.image.png_optimize", {{"input_file", p("a.png")}, {"output_file", p("a.png")}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, "ok");
    EXPECT_EQ(kept->message, "Not smaller when re-encoded: the input's bytes were kept");
    EXPECT_EQ(kept->output_paths, std::vector<std::string>{p("a.png")});
    struct stat after {};
    ASSERT_EQ(::stat(p("a.png").c_str(), &after), 0);
    // The same inode and change time show that the file was neither replaced nor had its metadata
    // touched.
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
    EXPECT_EQ(after.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(read_file(dir / "a.png"), first);

    // b.png exists but is empty, so the equality below shows that the kept bytes overwrote it.
    write_file(dir / "b.png", "");
    auto copied = route("file.image.png_optimize", {{"input_file", p("a.png")}, {"output_file", p("b.png")}});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->message, "Not smaller when re-encoded: the input's bytes were kept");
    EXPECT_EQ(read_file(dir / "b.png"), first);
    ASSERT_EQ(::stat(p("b.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    // Only a.png and b.png remain, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Bytes as one zlib stream at libdeflate's strongest level.
std::string deflated(const std::vector<std::uint8_t>& raw) {
    // Level 12 is libdeflate's strongest. The buffer is sized by the compress bound so the data
    // fits, then trimmed to the bytes actually written.
    libdeflate_compressor* z = libdeflate_alloc_compressor(12);
    std::string idat(libdeflate_zlib_compress_bound(z, raw.size()), '\0');
    idat.resize(libdeflate_zlib_compress(z, raw.data(), raw.size(), idat.data(), idat.size()));
    libdeflate_free_compressor(z);
    return idat;
}

// A file of one IDAT chunk holding `idat`, under a header as given.
std::string png_of(std::uint32_t w, std::uint32_t h, int depth, int color_type, const std::string& idat) {
    // IHDR data is 13 bytes: width and height big-endian, bit depth at 8 and colour type at 9.
    // Compression, filter and interlace stay 0.
    std::string ihdr(13, '\0');
    // Shifts of 24, 16, 8 and 0 give each value's bytes from high to low.
    for (int i = 0; i < 4; ++i) ihdr[i] = static_cast<char>(w >> (24 - 8 * i)), ihdr[4 + i] = static_cast<char>(h >> (24 - 8 * i));
    ihdr[8] = static_cast<char>(depth), ihdr[9] = static_cast<char>(color_type);
    // Writes the signature, then IHDR, the one IDAT and an empty IEND, each through append_chunk.
    std::string out(project::thelib::png_opt::kSignature);
    project::thelib::png_opt::append_chunk(out, "IHDR", ihdr);
    project::thelib::png_opt::append_chunk(out, "IDAT", idat);
    project::thelib::png_opt::append_chunk(out, "IEND", "");
    return out;
}

// A PNG of 8-bit RGB rows stored unfiltered and compressed by libdeflate at its
// strongest level, which the optimiser's own candidates do not beat.
std::string strongly_compressed(std::uint32_t w, std::uint32_t h) {
    // Each row begins with filter byte 0, meaning no filter, followed by its RGB samples. The
    // values depend only on x mod 5 and y mod 3, so the data repeats and compresses well.
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < 3; ++c) raw.push_back(static_cast<std::uint8_t>(noise(8)(x % 5, y % 3, c)));
    }
    // Colour type 2 is RGB, here at 8 bits.
    return png_of(w, h, 8, 2, deflated(raw));
}

// optimize is called directly to learn whether its candidate beats the input. The command's output
// must then be that candidate, or else the input's bytes with the keep message. some_kept makes
// sure at least one case really took the keep path.
TEST_F(PngOptimize, TheOutputIsNeverLargerThanTheInput) {
    const std::string optimal = optimise(encode({.color_type = PNG_COLOR_TYPE_RGB, .depth = 8, .sample = noise(8)}), "seed");
    struct Case {
        std::string label, input;
    } cases[] = {
        {"stored at the strongest level", strongly_compressed(40, 30)},
        {"already optimised", optimal},
        {"noise", encode({.color_type = PNG_COLOR_TYPE_RGBA, .depth = 8, .sample = noise(8, 5)})},
    };
    bool some_kept = false;
    for (const auto& c : cases) {
        // When the candidate is smaller, the command's output must equal it byte for byte.
        auto candidate = project::thelib::png_opt::optimize(c.input);
        ASSERT_TRUE(candidate) << c.label;
        const bool smaller = candidate->size() < c.input.size();
        save_input(c.input);
        write_file(dir / "in.png", c.input);
        auto r = route("file.image.png_optimize", {{"input_file", p("in.png")}, {"output_file", p("out.png")}});
        ASSERT_TRUE(r) << c.label << ": " << r.error();
        EXPECT_EQ(r->status, "ok");
        const std::string out = read_file(dir / "out.png");
        EXPECT_LE(out.size(), c.input.size()) << c.label;
        if (smaller) {
            EXPECT_EQ(r->message, "") << c.label;
            EXPECT_EQ(out, *candidate) << c.label;
        } else {
            some_kept = true;
            EXPECT_EQ(r->message, "Not smaller when re-encoded: the input's bytes were kept") << c.label;
            EXPECT_EQ(out, c.input) << c.label;
        }
    }
    EXPECT_TRUE(some_kept) << "no fixture took the path that keeps the input";
}

// The file with `extra` inserted before the first chunk of type `before`.
std::string with_chunk(const std::string& png, const std::string& before, const std::string& type, const std::string& data) {
    // Rebuilds the file from read_chunks's list: the signature, the chunks in order with the new
    // one placed before the first chunk of type `before`, then IEND. A type that is not in the
    // list, IEND for one, puts the new chunk after all the others.
    auto chunks = project::thelib::png_opt::read_chunks(png, false);
    EXPECT_TRUE(chunks);
    std::string out(project::thelib::png_opt::kSignature);
    bool placed = false;
    for (const auto& c : *chunks) {
        if (!placed && c.type == before) {
            project::thelib::png_opt::append_chunk(out, type, data);
            placed = true;
        }
        project::thelib::png_opt::append_chunk(out, c.type, c.data);
    }
    if (!placed) project::thelib::png_opt::append_chunk(out, type, data);
    project::thelib::png_opt::append_chunk(out, "IEND", "");
    return out;
}

// The damaged forms that fix_errors repairs. The sound re-encoding is written
// even where it is larger than the damaged input, and the tracer reads it.
TEST_F(PngOptimize, RepairedFaultsAreWrittenEvenWhenLarger) {
    namespace po = project::thelib::png_opt;
    // good is an optimised RGB file, made of IHDR and one IDAT, that does not shrink when
    // re-encoded. Four damaged versions of it must each be written as a sound, pixel-identical
    // file even where that is larger than the input. The image-to-SVG command must then read each
    // output.
    auto optimal = po::optimize(encode({.color_type = PNG_COLOR_TYPE_RGB, .depth = 8, .sample = noise(8)}));
    ASSERT_TRUE(optimal);
    const std::string good = *optimal;
    auto reencoded = po::optimize(good);
    ASSERT_TRUE(reencoded);
    // If re-encoding were smaller, the write would follow from size alone and would not show that
    // repaired input is written regardless.
    ASSERT_GE(reencoded->size(), good.size()) << "the fixture must not shrink when re-encoded";
    auto chunks = po::read_chunks(good, false);
    ASSERT_TRUE(chunks);
    // at(0) and at(1) below depend on this order.
    ASSERT_EQ(chunk_types(good), (std::vector<std::string>{"IHDR", "IDAT"}));
    const std::string& ihdr = chunks->at(0).data;
    const std::string& idat = chunks->at(1).data;
    std::string bad_adler = idat;
    // A zlib stream ends with its Adler-32 checksum, so flipping the lowest bit of the last byte
    // breaks only that checksum.
    bad_adler.back() ^= 0x01;
    // Builds a file from good's IHDR and the given chunks, adding IEND unless end is false.
    auto file = [&](std::initializer_list<std::pair<std::string, std::string>> body, bool end = true) {
        std::string out(po::kSignature);
        po::append_chunk(out, "IHDR", ihdr);
        for (const auto& [type, data] : body) po::append_chunk(out, type, data);
        if (end) po::append_chunk(out, "IEND", "");
        return out;
    };
    struct Case {
        std::string label, bytes;
    } cases[] = {
        {"image data checksum", with_bad_crc(good, "IDAT")},
        {"Adler-32 of the image data", file({{"IDAT", bad_adler}})},
        {"no IEND", file({{"IDAT", idat}}, false)},
        {"image data split by a text", file({{"IDAT", idat.substr(0, 100)}, {"tEXt", std::string("a\0b", 3)}, {"IDAT", idat.substr(100)}})},
    };
    const auto pixels = decode_png(good);
    ASSERT_TRUE(pixels);
    for (const auto& c : cases) {
        // The strict reader must refuse each fixture, so that the repair path is really exercised.
        ASSERT_FALSE(po::read_png(c.bytes, false)) << c.label << ": the fixture must be damaged";
        write_file(dir / "in.png", c.bytes);
        auto r = route("file.image.png_optimize", {{"input_file", p("in.png")}, {"output_file", p("out.png")}});
        ASSERT_TRUE(r) << c.label << ": " << r.error();
        // An empty message means the re-encoding was written rather than the input kept.
        EXPECT_EQ(r->message, "") << c.label;
        const std::string out = read_file(dir / "out.png");
        EXPECT_TRUE(po::read_png(out, false)) << c.label << ": the output is not sound";
        EXPECT_TRUE(decode_png(out) == pixels) << c.label;
        auto traced = route("file.image_to_svg", {{"input_file", p("out.png")}, {"output_file", p("out.svg")}});
        EXPECT_TRUE(traced) << c.label << ": " << traced.error();
    }
    // In place, the damaged file is replaced by the sound one.
    write_file(dir / "in.png", cases[0].bytes);
    // In place, the file with the bad IDAT CRC must be replaced by one the strict reader accepts.
    ASSERT_TRUE(route("file.image.png_optimize", {{"input_file", p("in.png")}, {"output_file", p("in.png")}}));
    EXPECT_TRUE(po::read_png(read_file(dir / "in.png"), false));
}

// Decoders ignore a palette's transparency chunk that is longer than the
// palette: the pixels stay opaque, and the chunk is not carried over.
TEST_F(PngOptimize, TransparencyLongerThanThePaletteIsIgnored) {
    // Five tRNS bytes sit over four palette entries, so libpng shows every pixel opaque. Pixel (1,
    // 0) has index (1 + 0) mod 4 = 1, which is red at alpha 255. The output must carry no tRNS.
    std::vector<png_color> four{{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 30}};
    const std::string plain = encode({.color_type = PNG_COLOR_TYPE_PALETTE, .depth = 8,
                                      .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return (x + y) % 4; },
                                      .palette = four});
    // The tRNS goes before the first IDAT, which places it after the PLTE that libpng wrote.
    const std::string input = with_chunk(plain, "IDAT", "tRNS", std::string(5, '\0'));
    auto shown = decode_png(input);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->at(1, 0), (std::vector<int>{255, 0, 0, 255})) << "libpng shows the pixels opaque";
    const std::string out = optimise(input, "tRNS of five over a palette of four");
    auto types = chunk_types(out);
    EXPECT_EQ(std::count(types.begin(), types.end(), "tRNS"), 0);
}

// Transparency that a decoder does not take as it stands: the output shows
// what the decoder shows (pngtopnm -alpha): the first tRNS of the right form
// and none after it, none before a palette, and no pixel for a key with bits
// above the bit depth.
TEST_F(PngOptimize, TransparencyIsTakenAsDecodersTakeIt) {
    // Large enough that a re-encoding is smaller than libpng's, so that it is written.
    const std::vector<png_color> three{{16, 32, 48}, {64, 80, 96}, {112, 128, 144}};
    // columns(n, base) sets channel 0 to base + x mod n and every other channel to base. That
    // gives palette indexes 0 to n - 1, or greys from base to base + n - 1.
    auto columns = [](unsigned n, unsigned base) {
        return [n, base](std::uint32_t x, std::uint32_t, unsigned c) { return base + (c == 0 ? x % n : 0); };
    };
    // Every image is 64 × 32; the tRNS chunks under test are added afterwards by with_chunk.
    auto image = [](int color_type, int depth, auto sample, std::vector<png_color> palette = {},
                    std::vector<png_byte> alpha = {}) {
        return encode({.width = 64, .height = 32, .color_type = color_type, .depth = depth, .sample = sample,
                       .palette = palette, .palette_alpha = alpha});
    };
    // Three entries with alphas 10, 20 and 30 in libpng's own tRNS. The second tRNS is inserted
    // after it, before IDAT, and must be ignored.
    const std::string palette3 = image(PNG_COLOR_TYPE_PALETTE, 8, columns(3, 0), three, {10, 20, 30});
    // Two entries and no alpha. The tRNS goes before PLTE and must leave every pixel opaque.
    const std::string palette2 = image(PNG_COLOR_TYPE_PALETTE, 8, columns(2, 0), {three[0], three[1]});
    // Greys 30, 31 and 32 from base 0x1e. A two-byte key above 255 can match no 8-bit sample.
    const std::string grey = image(PNG_COLOR_TYPE_GRAY, 8, columns(3, 0x1e));
    // 2-bit greys 0 to 3, shown scaled to 0, 85, 170 and 255. A key of 7 is above 3 and matches
    // none of them.
    const std::string grey2 = image(PNG_COLOR_TYPE_GRAY, 2, columns(4, 0));
    // Red is 16 or 17 by column parity, green 32 and blue 48. The key's red is above 255, so it
    // matches no pixel.
    const std::string rgb = image(PNG_COLOR_TYPE_RGB, 8, [](std::uint32_t x, std::uint32_t, unsigned c) {
        return 0x10 * (c + 1) + (c == 0 ? x % 2 : 0);
    });
    using Px = std::vector<int>;
    // In the last case both tRNS chunks land before IDAT in the order inserted. The 3-byte one,
    // the wrong size for grey, comes first; the 2-byte key 31 follows and must make the grey 31
    // transparent.
    struct Case {
        std::string label, input;
        std::vector<Px> shown;
    } cases[] = {
        {"two tRNS: the first counts", with_chunk(palette3, "IDAT", "tRNS", "\xc8\xc8\xc8"),
         {{16, 32, 48, 10}, {64, 80, 96, 20}, {112, 128, 144, 30}}},
        {"tRNS before PLTE: opaque", with_chunk(palette2, "PLTE", "tRNS", "\x0a\x14"), {{16, 32, 48, 255}, {64, 80, 96, 255}}},
        {"8-bit grey key 0x011E: no pixel", with_chunk(grey, "IDAT", "tRNS", "\x01\x1e"),
         {{30, 30, 30, 255}, {31, 31, 31, 255}, {32, 32, 32, 255}}},
        {"2-bit grey key 7: no pixel", with_chunk(grey2, "IDAT", "tRNS", std::string("\0\x07", 2)),
         {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
        {"rgb key with a red of 0x0110: no pixel", with_chunk(rgb, "IDAT", "tRNS", std::string("\x01\x10\0\x20\0\x30", 6)),
         {{16, 32, 48, 255}, {17, 32, 48, 255}}},
        {"a grey tRNS of the wrong size, then one of the right size",
         with_chunk(with_chunk(grey, "IDAT", "tRNS", std::string("\0\x1e\0", 3)), "IDAT", "tRNS", std::string("\0\x1f", 2)),
         {{30, 30, 30, 255}, {31, 31, 31, 0}, {32, 32, 32, 255}}},
    };
    // Every case must route successfully, give an output the strict reader accepts with at most
    // one tRNS, and decode to the expected RGBA values in its first columns.
    for (const auto& c : cases) {
        write_file(dir / "in.png", c.input);
        auto r = route("file.image.png_optimize", {{"input_file", p("in.png")}, {"output_file", p("out.png")}});
        ASSERT_TRUE(r) << c.label << ": " << r.error();
        const std::string out = read_file(dir / "out.png");
        EXPECT_TRUE(project::thelib::png_opt::read_png(out, false)) << c.label << ": the output is not sound";
        auto types = chunk_types(out);
        EXPECT_LE(std::count(types.begin(), types.end(), "tRNS"), 1) << c.label;
        auto shown = decode_png(out);
        ASSERT_TRUE(shown) << c.label;
        ASSERT_EQ(shown->width, 64u) << c.label;
        // y takes the values 0 and 31, checking the top and bottom rows of the 32.
        for (std::uint32_t y = 0; y < shown->height; y += 31)
            for (std::uint32_t x = 0; x < c.shown.size(); ++x)
                EXPECT_EQ(shown->at(x, y), c.shown[x]) << c.label << ", pixel " << x << ", " << y;
    }
}

// Empty bKGD and hIST chunks must survive with empty data, on the same side of the first IDAT as
// in the input.
TEST_F(PngOptimize, EmptyAncillaryChunksAreKeptInEveryPosition) {
    std::vector<png_color> four{{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 30}};
    const std::string palette = encode({.color_type = PNG_COLOR_TYPE_PALETTE, .depth = 8,
                                        .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return (x + y) % 4; },
                                        .palette = four});
    const std::string rgb = encode({.color_type = PNG_COLOR_TYPE_RGB, .depth = 8, .sample = noise(8)});
    struct Case {
        std::string label, input, type;
        bool before_idat;
    } cases[] = {
        {"bKGD before the image data", with_chunk(rgb, "IDAT", "bKGD", ""), "bKGD", true},
        {"bKGD after the image data", with_chunk(rgb, "IEND", "bKGD", ""), "bKGD", false},
        {"hIST before the image data", with_chunk(palette, "IDAT", "hIST", ""), "hIST", true},
        {"hIST after the image data", with_chunk(palette, "IEND", "hIST", ""), "hIST", false},
    };
    for (const auto& c : cases) {
        const std::string out = optimise(c.input, c.label);
        auto chunks = project::thelib::png_opt::read_chunks(out, false);
        ASSERT_TRUE(chunks) << c.label;
        // Both start at chunks->size(), meaning not found. at ends on the last chunk of the type,
        // and idat on the first IDAT.
        std::size_t at = chunks->size(), idat = chunks->size();
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            if ((*chunks)[i].type == c.type) at = i;
            if ((*chunks)[i].type == "IDAT" && idat == chunks->size()) idat = i;
        }
        ASSERT_LT(at, chunks->size()) << c.label << ": dropped";
        EXPECT_EQ((*chunks)[at].data, "") << c.label;
        EXPECT_EQ(at < idat, c.before_idat) << c.label;
    }
}

// Each image has a smaller form that would alter its pixels, so the output must not take it; the
// check is for grey below 8 bits. 4-bit grey widens to 8 bits by multiplying by 17, so 16 has no
// exact 4-bit value. A 16-bit 4096 is 0x1000, which is not of the form k·257, so 8 bits cannot
// hold it.
TEST_F(PngOptimize, ReductionsThatWouldChangePixelsAreNotMade) {
    struct Case {
        std::string label;
        Spec spec;
    } cases[] = {
        // Multiples of 16 but not of 17 do not fit in four bits.
        {"grey 8, multiples of 16", {.width = 64, .height = 64, .color_type = PNG_COLOR_TYPE_GRAY, .depth = 8,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return ((x + 3 * y) % 16) * 16; }}},
        {"grey 16, multiples of 4096", {.width = 64, .height = 64, .color_type = PNG_COLOR_TYPE_GRAY, .depth = 16,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned) { return ((x + 3 * y) % 16) * 4096; }}},
        // The transparent pixels' colour is also used opaque: no colour key can stand for them.
        {"rgba, transparent colour also opaque", {.width = 64, .height = 64, .color_type = PNG_COLOR_TYPE_RGBA, .depth = 8,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) {
              // Column 0 is (9, 9, 9) transparent and column 1 is the same colour opaque. A key of
              // 9, 9, 9 would therefore make column 1 transparent as well.
              if (x < 2) return c == 3 ? (x == 0 ? 0u : 255u) : 9u;
              return c == 3 ? 255u : noise(8)(x, y, c);
          }}},
        {"grey alpha, transparent grey also opaque", {.width = 64, .height = 64, .color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 8,
          .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) {
              // The same in grey: grey 7 is transparent in column 0 and opaque in column 1.
              if (x < 2) return c == 1 ? (x == 0 ? 0u : 255u) : 7u;
              return c == 1 ? 255u : noise(8)(x, y, 0);
          }}},
    };
    for (const auto& c : cases) {
        // optimise() compares every pixel, transparent ones included.
        const std::string out = optimise(encode(c.spec), c.label);
        // Every case must be written or kept, never fail.
        ASSERT_FALSE(out.empty()) << c.label;
        const Form form = form_of(out);
        EXPECT_FALSE(form.color_type == PNG_COLOR_TYPE_GRAY && form.depth < 8) << c.label;
    }
}

// Large images: the result is never larger than the one-filter-strategy
// choice made by ranking the four plain strategies at a fast level and
// compressing the winner at the final level.
TEST_F(PngOptimize, LargeImagesAreNoLargerThanTheRankedFourStrategyChoice) {
    namespace po = project::thelib::png_opt;
    // Both images are large enough for the optimiser's ranking path. The reference filters the
    // reduced image with each of four strategies, compresses each at level 7 and takes the
    // smallest. It then recompresses that one at level 11 and assembles a file, which the output
    // must not exceed.
    const Spec specs[] = {
        {.width = 420, .height = 300, .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) {
             return (x * (c + 1) + y * 2 + (noise(8)(x, y, c) & 7)) & 0xff;
         }},
        {.width = 640, .height = 200, .color_type = PNG_COLOR_TYPE_RGBA, .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) {
             return c == 3 ? ((x / 40 + y / 25) % 3 ? 255u : 128u) : ((x / 16) * 37 + (y / 9) * 11 + c * 60) & 0xff;
         }},
    };
    for (const auto& spec : specs) {
        const std::string input = encode(spec);
        const std::string output = optimise(input, std::to_string(spec.width));
        auto img = po::read_png(input);
        ASSERT_TRUE(img) << img.error();
        const po::Encoded e = po::reduce(*img, true);
        // (stride + 1) · height counts each row's filter byte, and it must exceed 256 KiB, or
        // 262144 bytes.
        ASSERT_GT((e.stride + 1) * e.header.height, 256u << 10) << "the fixture must take the ranking path";
        std::size_t best_size = SIZE_MAX;
        po::Strategy best{};
        for (auto s : {po::Strategy::none, po::Strategy::sub, po::Strategy::entropy, po::Strategy::bigrams}) {
            auto ranked = po::compress(po::filter_rows(e, s), 7);
            ASSERT_TRUE(ranked);
            // Strict < keeps the earlier strategy on a tie, in the order listed.
            if (ranked->size() < best_size) best_size = ranked->size(), best = s;
        }
        auto idat = po::compress(po::filter_rows(e, best), 11);
        ASSERT_TRUE(idat);
        EXPECT_LE(output.size(), po::assemble(*img, e, *idat).size()) << spec.width;
    }
}

// Each row's filter under the per-row heuristics. The second row's Up
// difference is one byte repeated (no entropy) though its magnitudes are the
// largest; Sub has the smallest magnitudes but two kinds of byte.
TEST(PngFilters, PerRowHeuristicsChooseByTheirOwnMeasure) {
    namespace po = project::thelib::png_opt;
    // An 8 × 2 grey image at 8 bits: row 0 alternates 57 and 58, row 1 alternates 1 and 2. Up
    // gives 1 - 57 = 2 - 58 = -56, the byte 200 throughout. Sub gives 1, then alternating 1 and
    // 255. Filter bytes 0, 1 and 2 mean None, Sub and Up.
    po::Encoded e;
    e.header = {.width = 8, .height = 2, .bit_depth = 8, .color_type = 0};
    e.stride = 8;
    e.rows = {57, 58, 57, 58, 57, 58, 57, 58, 1, 2, 1, 2, 1, 2, 1, 2};
    const std::pair<po::Strategy, unsigned> cases[] = {
        {po::Strategy::none, 0}, {po::Strategy::sub, 1}, {po::Strategy::entropy, 2}, {po::Strategy::bigrams, 2}};
    for (const auto& [strategy, want] : cases) {
        const auto rows = po::filter_rows(e, strategy);
        // Each of the two rows gains its filter byte, so 2 · (8 + 1) = 18, and byte 9 is row 1's
        // filter type.
        ASSERT_EQ(rows.size(), 18u);
        EXPECT_EQ(rows[9], want) << static_cast<int>(strategy);
    }
}

// An image of several pieces' worth of filtered data is filtered and
// compressed piece by piece; the rows at the pieces' edges keep their pixels.
TEST_F(PngOptimize, ImagesCompressedInPiecesKeepTheirPixels) {
    // 2400 · 3 · 1300 = 9360000 bytes of RGB samples, above 8 MiB (8388608), so the image spans
    // more than one piece. optimise checks the pixels, and the output must also be smaller.
    const Spec spec{.width = 2400, .height = 1300, .sample = [](std::uint32_t x, std::uint32_t y, unsigned c) {
                        return (x * (c + 2) + y * 3 + (noise(8)(x, y, c) & 3)) & 0xff;
                    }};
    const std::string input = encode(spec);
    ASSERT_GT(std::size_t{spec.width} * 3 * spec.height, 8u << 20) << "the fixture must take more than one piece";
    EXPECT_LT(optimise(input, "pieces").size(), input.size());
}

// Pieces compressed apart join into one zlib stream that inflates to the
// whole: noise (stored blocks), tiny pieces (fixed codes), runs and text
// (dynamic codes, several blocks), and lengths that are not a multiple of the pieces.
TEST(PngDeflateJoin, PiecesJoinIntoOneStreamOfTheWhole) {
    namespace po = project::thelib::png_opt;
    // Seed 7 gives the same data on every run; bytes(n, spread) draws n values below spread.
    std::mt19937 rng(7);
    auto bytes = [&](std::size_t n, unsigned spread) {
        std::vector<std::uint8_t> v(n);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng() % spread);
        return v;
    };
    struct Case {
        const char* label;
        std::vector<std::uint8_t> data;
        std::size_t pieces;
        int level = 6;
    };
    std::vector<std::uint8_t> runs(3u << 20);
    // Values change every 4099 bytes and cycle through three values within each run.
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>((i / 4099) * 7 + (i % 3));
    std::vector<Case> cases = {
        {"noise", bytes((2u << 20) + 5, 256), 2},
        {"runs", runs, 3},
        {"few symbols", bytes((4u << 20) + 3, 5), 4},
        {"short pieces at the deepest level", bytes((200u << 10) + 7, 9), 3, 12},
    };
    for (auto& c : cases) {
        // Equal slices, the last one taking what is left.
        const std::size_t step = c.data.size() / c.pieces;
        // compress_pieces asks the callback to fill piece i for each i below the count, then joins
        // the compressed pieces into one zlib stream at the given level.
        auto joined = po::compress_pieces(
            c.pieces,
            [&](std::size_t i, std::vector<std::uint8_t>& piece) {
                const auto from = c.data.begin() + static_cast<std::ptrdiff_t>(i * step);
                piece.assign(from, i + 1 == c.pieces ? c.data.end() : from + static_cast<std::ptrdiff_t>(step));
            },
            c.level);
        ASSERT_TRUE(joined) << c.label;
        auto whole = po::compress(c.data, c.level);
        ASSERT_TRUE(whole);
        // Differing from the single-stream result shows that the joined stream did not come from
        // compressing the whole at once.
        EXPECT_NE(*joined, *whole) << c.label << ": the pieces must really have been joined";
        // One spare byte of room means a stream that inflates to too much shows up as a wrong
        // length.
        std::vector<std::uint8_t> out(c.data.size() + 1);
        std::size_t n = 0;
        auto* d = libdeflate_alloc_decompressor();
        EXPECT_EQ(libdeflate_zlib_decompress(d, joined->data(), joined->size(), out.data(), out.size(), &n),
                  LIBDEFLATE_SUCCESS)
            << c.label;
        libdeflate_free_decompressor(d);
        out.resize(n);
        EXPECT_TRUE(out == c.data) << c.label;
    }
}

// A header's size is checked against the pixel bound, and against what the
// image data can inflate to, before any buffer of that size is made.
TEST(PngReader, DeclaredSizesBeyondTheBoundOrTheDataAreRefused) {
    namespace po = project::thelib::png_opt;
    // tiny inflates to 64 zero bytes, far too few for any of these headers; from is the tail that
    // the data-size error appends.
    const std::string tiny = deflated(std::vector<std::uint8_t>(64, 0));
    const std::string from = " in " + std::to_string(tiny.size()) + " bytes";
    // 16384 × 16384 = 268435456 pixels, the same as 1 × 2^28; such a header passes the pixel bound
    // and fails on the data. 16384 × 16385 and 32768 × 16384 exceed the bound, so their errors
    // name no data size.
    struct Case {
        const char* label;
        std::uint32_t w, h;
        int depth, color_type;
        std::string error;
    } cases[] = {
        {"16-bit rgba at the pixel bound", 16384, 16384, 16, 6, "Image too large for its data: 16384 \u00d7 16384" + from},
        {"one row past the pixel bound", 16384, 16385, 1, 0, "Image too large: 16384 \u00d7 16385"},
        {"twice the pixel bound", 32768, 16384, 1, 0, "Image too large: 32768 \u00d7 16384"},
        {"one pixel wide, tall", 1, 1u << 28, 8, 0, "Image too large for its data: 1 \u00d7 268435456" + from},
    };
    // A local folder, because this test has no fixture.
    TempDir dir;
    for (const auto& c : cases) {
        const std::string png = png_of(c.w, c.h, c.depth, c.color_type, tiny);
        auto img = po::read_png(png);
        ASSERT_FALSE(img) << c.label;
        EXPECT_EQ(img.error(), c.error) << c.label;
        write_file(dir / "in.png", png);
        auto r = route("file.image.png_optimize", {{"input_file", (dir / "in.png").string()}, {"output_file", (dir / "out.png").string()}});
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
        // No output file is made on either kind of error.
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
    // Data at deflate's best ratio still holds its image.
    const std::vector<std::uint8_t> zeros(std::size_t{3001} * 3000, 0);
    const std::string idat = deflated(zeros);
    // The zeros compress at more than 980 to 1, close to deflate's limit. The reader's bound on
    // size per data byte must still allow this image.
    EXPECT_GT(zeros.size() / idat.size(), 980u) << "the fixture must compress about as well as deflate can";
    const std::string flat = png_of(3000, 3000, 8, 0, idat);
    auto img = po::read_png(flat, false);
    EXPECT_TRUE(img) << img.error();
}

// read_png's second argument decides over three faults: a bad IDAT CRC, no IEND, and stray bytes
// where IEND was. With true each is accepted, with false each is refused, and the undamaged file
// passes with false.
TEST(PngReader, FixErrorsDecidesOverFaults) {
    Spec spec{.color_type = PNG_COLOR_TYPE_GRAY, .depth = 8, .sample = noise(8)};
    const std::string good = encode(spec);
    // An IEND chunk is 12 bytes (4 length, 4 type, no data, 4 CRC), so this drops exactly that
    // chunk.
    const std::string no_end = good.substr(0, good.size() - 12);
    const std::string trailing = good.substr(0, good.size() - 12) + "garbage";
    for (const auto& bytes : {with_bad_crc(good, "IDAT"), no_end, trailing}) {
        EXPECT_TRUE(project::thelib::png_opt::read_png(bytes, true));
        EXPECT_FALSE(project::thelib::png_opt::read_png(bytes, false));
    }
    EXPECT_TRUE(project::thelib::png_opt::read_png(good, false));
}

}  // namespace
