/*
 * Tests the "image.svg_to_png" and "file.svg_to_png" actions through route, the file-conversion
 * parameter parser, the PNG writer (checked against libpng), and the renderer processes behind a
 * console. The text-form helpers build SVG text, route a request, turn the reply's "data" array
 * back into PNG bytes and decode them, so each check reads real pixels. The PNG-writer checks look
 * inside the IDAT chunks for one complete zlib stream, compare the decoded pixels with the input,
 * and compare the size with libpng's default encoding of the same pixels. The renderer tests cover
 * aborts, the time limit, and a renderer outliving its starting thread. The SvgConsole tests run a
 * Console, find its renderer children by name, and read their CPU time from /proc; the time limit
 * is a shared setting and is set back to 60 s right after its one use.
 */
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "command_check.h"
#include "console.h"
#include "commands/command_router.h"
#include "commands/utils.h"
#include "log_capture.h"
#include "png_decode.h"
#include "test_env.h"
#include "thelib/image/png_write.h"
#include "thelib/base/parallel.h"
#include "thelib/image/svg.h"
#include "thelib/proc/process.h"

using namespace testsupport;
using project::commands::command_router::route;
using project::commands::utils::parse_file_conversion_params;

namespace {

// A 120 × 80 view box at natural size, red over x 0–59 and blue over x 60–119, so a pixel on
// either side of the middle shows whether the view box still fills a rescaled image.
const std::string kRed120x80 =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" viewBox="0 0 120 80">)"
    R"(<rect width="60" height="80" fill="#f00"/><rect x="60" width="60" height="80" fill="#00f"/></svg>)";

// The attributes go in as given after the namespace, so an empty string leaves the root with only
// its namespace.
std::string svg_of(const std::string& attributes, const std::string& body) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" )" + attributes + ">" + body + "</svg>";
}

// The PNG bytes of an "image.svg_to_png" reply, read from its text (an array of numbers).
std::string png_bytes(const Json& content) {
    std::string bytes;
    // The value is dumped with the project's writer and parsed again because that writer writes a
    // binary value as an array of numbers; each number is then cast to one byte.
    for (const auto& b : Json::parse(project::thelib::json::dump(content.at("data")))) bytes += static_cast<char>(b.get<int>());
    return bytes;
}

struct Drawn {
    Json content;
    DecodedPng image;
};

// Width and height go into the request only when not null, so null leaves the size to the
// document, while 0, strings, false and the like are passed on for the action to judge.
Drawn render(const std::string& svg, const Json& width = nullptr, const Json& height = nullptr) {
    Json params = {{"svg", svg}};
    if (!width.is_null()) params["width"] = width;
    if (!height.is_null()) params["height"] = height;
    auto r = route("image.svg_to_png", params);
    EXPECT_TRUE(r) << r.error();
    // On failure the error is recorded and an empty Drawn comes back, so callers go on to compare
    // against zero-sized images rather than crash.
    if (!r) return {};
    EXPECT_EQ(r->status, "ok");
    // The text form must write no file; its PNG travels only in the reply.
    EXPECT_TRUE(r->output_paths.empty());
    auto decoded = decode_png(png_bytes(r->content));
    EXPECT_TRUE(decoded);
    return {r->content, decoded.value_or(DecodedPng{})};
}

// Reads every fourth value from index 3, the alpha of each RGBA pixel; an image with no pixels
// counts as transparent.
bool all_transparent(const DecodedPng& image) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 0) return false;
    return true;
}

// 8-bit RGBA values in the form DecodedPng::at returns them.
const std::vector<int> kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

namespace png_write = project::thelib::png_write;

// libpng's write callback: the io pointer is the std::string handed to png_set_write_fn, and each
// block of output is appended to it.
void append_png(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// libpng's encoding with its defaults: the size a PNG of these pixels is held to.
std::string libpng_encoding(const png_write::Pixels& px) {
    // Indexed by the channel count, so 1 to 4 channels give grey, grey with alpha, RGB and RGBA.
    static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any error; the structs are freed and an empty string is returned,
    // which the caller treats as a failed check.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_png, nullptr);
    // 8 bits per sample with no interlacing and libpng's default compression and filtering: the
    // baseline the project's writer must not exceed.
    png_set_IHDR(png, info, px.width, px.height, 8, kTypes[int(px.channels)], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // A stride of 0 means packed rows of width × channels bytes, e.g. 148 for a 37-pixel RGBA row;
    // with 12 bytes of padding the given stride is 160.
    const std::size_t stride = px.stride ? px.stride : std::size_t(px.width) * int(px.channels);
    for (std::uint32_t y = 0; y < px.height; ++y) png_write_row(png, const_cast<png_bytep>(px.data + y * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The pixels widened to 16-bit RGBA as decode_png gives them.
std::vector<std::uint16_t> as_rgba16(const png_write::Pixels& px) {
    // Widens every pixel to the 16-bit RGBA form decode_png gives, so the writer's output can be
    // compared value for value.
    const int ch = int(px.channels);
    const std::size_t stride = px.stride ? px.stride : std::size_t(px.width) * ch;
    std::vector<std::uint16_t> out;
    for (std::uint32_t y = 0; y < px.height; ++y)
        for (std::uint32_t x = 0; x < px.width; ++x) {
            const std::uint8_t* p = px.data + y * stride + std::size_t(x) * ch;
            // One or two channels are grey: the single sample fills red, green and blue.
            const int grey = ch <= 2;
            const std::uint8_t r = p[0], g = grey ? p[0] : p[1], b = grey ? p[0] : p[2];
            // Alpha is the second sample for grey with alpha, the fourth for RGBA, and fully
            // opaque otherwise.
            const std::uint8_t a = ch == 2 ? p[1] : ch == 4 ? p[3] : 255;
            // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128
            // becomes 32896, which a later shift by 8 undoes exactly.
            for (std::uint8_t v : {r, g, b, a}) out.push_back(std::uint16_t(v * 257));
        }
    return out;
}

// Reads four bytes as a big-endian number, the form of PNG chunk lengths.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

// The IDAT chunks hold one zlib stream, nothing after it, of the filtered rows' length.
void expect_one_zlib_stream(const std::string& png, std::size_t filtered_size, const std::string& label) {
    std::string idat;
    // Starts after the 8-byte signature; each chunk is a 4-byte length, a 4-byte type, its data
    // and a 4-byte CRC, so the next starts 12 + length further on, and fewer than 12 bytes left
    // ends the walk.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, len);
        at += 12 + len;
    }
    // One byte more than expected, so a stream that inflates to too much shows as a larger
    // total_out instead of merely filling the buffer.
    std::vector<std::uint8_t> out(filtered_size + 1);
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(idat.data());
    z.avail_in = uInt(idat.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Z_STREAM_END means the data held one complete stream; with no input left over, nothing
    // followed it in any IDAT chunk.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << label;
    EXPECT_EQ(z.avail_in, 0u) << label;
    EXPECT_EQ(z.total_out, filtered_size) << label;
    inflateEnd(&z);
}

// Decodes to the very pixels, and is no larger than libpng's default encoding.
void expect_faithful_and_no_larger(const png_write::Pixels& px, const std::string& label) {
    auto png = png_write::encode(px);
    ASSERT_TRUE(png) << label;
    const std::string bytes(png->begin(), png->end());
    // Each row is preceded by one filter-type byte and holds width × channels bytes, padding
    // excluded: a 37 × 29 RGBA image gives (148 + 1) × 29 = 4321.
    expect_one_zlib_stream(bytes, (std::size_t(px.width) * int(px.channels) + 1) * px.height, label);
    auto decoded = decode_png(bytes);
    ASSERT_TRUE(decoded) << label;
    EXPECT_EQ(decoded->width, px.width) << label;
    EXPECT_EQ(decoded->height, px.height) << label;
    EXPECT_TRUE(decoded->rgba == as_rgba16(px)) << label;
    // libpng's encoding of the same pixels; an empty result means libpng failed, which would make
    // the size check meaningless.
    const std::string reference = libpng_encoding(px);
    ASSERT_FALSE(reference.empty()) << label;
    EXPECT_LE(bytes.size(), reference.size()) << label;
}

// A null input_file gives way to input_path, output_path serves as output_file, and the extensions
// are taken after the last dot and lower-cased.
TEST(ConversionParams, ParsesPathsAndLowerCaseExtensions) {
    LogCapture log;
    auto p = parse_file_conversion_params({{"input_file", nullptr}, {"input_path", "/a/B.PNG"}, {"output_path", "/a/b.svg"}});
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->input_file, "/a/B.PNG");
    EXPECT_EQ(p->src_ext, "png");
    EXPECT_EQ(p->output_file, "/a/b.svg");
    EXPECT_EQ(p->actual_output_file, "/a/b.svg");
    EXPECT_EQ(p->target_ext, "svg");
    EXPECT_EQ(p->output_dir, "");
    EXPECT_FALSE(p->is_bulk);
    // The parse is logged at debug level with every field, quoted, in a fixed order.
    EXPECT_TRUE(log.has("DEBUG project::commands::utils: Parsed FileConversionParams: FileConversionParams { "
                        "input_file: \"/a/B.PNG\", is_bulk: false, output_file: \"/a/b.svg\", output_dir: \"\", "
                        "src_ext: \"png\", target_ext: \"svg\", actual_output_file: \"/a/b.svg\" }"))
        << log.dump();

    // Lower-casing reaches non-ASCII letters (Ä to ä), and a name whose only dot starts it, like
    // ".hidden", has no extension.
    auto odd = parse_file_conversion_params({{"input_file", "/x/\"q\\.ÄB"}, {"output_file", "/x/.hidden"}});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->src_ext, "äb");
    EXPECT_EQ(odd->target_ext, "");
    EXPECT_EQ(parse_file_conversion_params({{"input_file", "a.png"}, {"output_file", "/x/noext"}})->target_ext, "");
    // The debug text escapes the quote and the backslash of the input path.
    EXPECT_NE(odd->debug_text().find(R"(input_file: "/x/\"q\\.ÄB")"), std::string::npos) << odd->debug_text();
}

// An empty string is a missing value, a non-string is invalid, and a null output_file falls back
// to output_path, whose false value is then invalid.
TEST(ConversionParams, Failures) {
    LogCapture log;
    struct Case {
        Json params;
        std::string error;
    } cases[] = {
        {Json::object(), "Missing parameter: input_file"},
        {{{"input_file", ""}, {"input_path", "/a.png"}, {"output_file", "/b.png"}}, "Missing value for parameter: input_file"},
        {{{"input_path", 3}, {"output_file", "/b.png"}}, "Invalid parameter: input_path"},
        {{{"input_file", "/a.png"}}, "Missing parameter: output_file"},
        {{{"input_file", "/a.png"}, {"output_file", nullptr}, {"output_path", false}}, "Invalid parameter: output_path"},
    };
    for (const auto& c : cases) {
        auto p = parse_file_conversion_params(c.params);
        ASSERT_FALSE(p) << c.params.dump();
        EXPECT_EQ(p.error(), c.error) << c.params.dump();
    }
    // A failed parse logs nothing.
    EXPECT_EQ(log.count("Parsed FileConversionParams"), 0u);
}

// Only positive integers count as a requested size; zero, null, strings, fractions, negatives,
// arrays and false all leave the natural size. A side that is given alone does not scale the other
// (240 wide stays 80 high), and 4294967396 is 2^32 + 100, arriving as 100.
TEST(SvgToPng, OutputSizeRules) {
    struct Case {
        Json width, height;
        std::uint32_t w, h;
    } cases[] = {
        {0, 0, 120, 80},
        {nullptr, nullptr, 120, 80},
        {240, 0, 240, 80},
        {"240", 0, 120, 80},
        {240.5, 0, 120, 80},
        {-5, -1, 120, 80},
        {Json::array({240}), false, 120, 80},
        {4294967396ull, 40, 100, 40},
    };
    for (const auto& c : cases) {
        auto drawn = render(kRed120x80, c.width, c.height);
        EXPECT_EQ(drawn.content.at("width"), c.w) << c.width << " " << c.height;
        EXPECT_EQ(drawn.content.at("height"), c.h) << c.width << " " << c.height;
        EXPECT_EQ(drawn.image.width, c.w);
        EXPECT_EQ(drawn.image.height, c.h);
        // The view box fills the image whatever the scale: red left half, blue right half.
        EXPECT_EQ(drawn.image.at(0, 0), kRed);
        // For 240 wide, x 118 must be red and x 121 blue; for 100 wide, x 48 and x 51.
        EXPECT_EQ(drawn.image.at(c.w - 1, c.h - 1), kBlue);
        EXPECT_EQ(drawn.image.at(c.w / 2 - 2, c.h / 2), kRed);
        EXPECT_EQ(drawn.image.at(c.w / 2 + 1, c.h / 2), kBlue);
    }
    auto r = route("image.svg_to_png", {{"svg", kRed120x80}});
    ASSERT_TRUE(r);
    // The dumped reply opens with content.data, and its first four numbers are the start of the
    // PNG signature.
    EXPECT_EQ(project::thelib::json::dump(r->to_json()).rfind(R"({"content":{"data":[137,80,78,71,)", 0), 0u);
    // The bytes are written straight into the reply text as their numbers.
    using Bytes = std::vector<std::uint8_t>;
    // Binary values are dumped as arrays of decimal numbers, and an empty one as [].
    EXPECT_EQ(project::thelib::json::dump(Json::binary(Bytes{0, 9, 10, 99, 100, 255})), "[0,9,10,99,100,255]");
    EXPECT_EQ(project::thelib::json::dump(Json{{"a", Json::binary(Bytes{})}, {"b", 1}}), R"({"a":[],"b":1})");
}

// Without a view box the width and height attributes give the size: inches at 96 pixels each,
// fractions cut down, 100 × 100 with neither, and a view box's size when a width is only a
// percentage.
TEST(SvgToPng, NaturalSizeWithoutViewBox) {
    struct Case {
        std::string attributes;
        std::uint32_t w, h;
    } cases[] = {
        {R"(width="30" height="20")", 30, 20},
        {R"(width="1in" height="0.5in")", 96, 48},
        {R"(width="30.9" height="20.2")", 30, 20},
        {"", 100, 100},
        {R"(viewBox="0 0 40 10")", 40, 10},
        {R"(width="50%" viewBox="0 0 40 10")", 40, 10},
    };
    for (const auto& c : cases) {
        auto drawn = render(svg_of(c.attributes, R"(<rect width="100%" height="100%" fill="#f00"/>)"));
        EXPECT_EQ(drawn.image.width, c.w) << c.attributes;
        EXPECT_EQ(drawn.image.height, c.h) << c.attributes;
        // Skipped for a zero-sized image, where there is no corner pixel to read.
        if (drawn.image.width) {
            EXPECT_EQ(drawn.image.at(c.w - 1, c.h - 1), kRed) << c.attributes;
        }
    }
}

// With no size asked for, the 512-unit view box gives the size rather than the 24 × 24 attributes;
// a red corner square of 64 units still covers the last pixel at 24 px (3 px) and, at 64 × 32,
// shows the view box stretched over both axes.
TEST(SvgToPng, IconSizeDiffersFromItsViewBox) {
    // The common icon form: a 512-unit drawing shown at 24 × 24.
    const std::string icon = svg_of(R"(width="24" height="24" viewBox="0 0 512 512")",
                                    R"(<rect width="512" height="512" fill="#00f"/>)"
                                    R"(<rect x="448" y="448" width="64" height="64" fill="#f00"/>)");
    struct Case {
        Json width, height;
        std::uint32_t w, h;
    } cases[] = {{0, 0, 512, 512}, {24, 24, 24, 24}, {64, 32, 64, 32}};
    for (const auto& c : cases) {
        auto drawn = render(icon, c.width, c.height);
        ASSERT_EQ(drawn.image.width, c.w);
        ASSERT_EQ(drawn.image.height, c.h);
        EXPECT_EQ(drawn.image.at(0, 0), kBlue) << c.w;
        EXPECT_EQ(drawn.image.at(c.w - 1, 0), kBlue) << c.w;
        EXPECT_EQ(drawn.image.at(0, c.h - 1), kBlue) << c.w;
        EXPECT_EQ(drawn.image.at(c.w - 1, c.h - 1), kRed) << c.w;
    }
}

TEST(SvgToPng, ColoursAreNotPremultiplied) {
    auto drawn = render(svg_of(R"(width="4" height="4")",
                               R"(<rect width="4" height="2" fill="#ff0000" fill-opacity="0.502"/>)"
                               R"(<rect y="2" width="4" height="2" fill="#336699" fill-opacity="0.2"/>)"));
    // 0.502 × 255 rounds to alpha 128, and red stays 255 instead of being scaled down with the
    // opacity.
    EXPECT_EQ(drawn.image.at(1, 1), (std::vector<int>{255, 0, 0, 128}));
    const auto light = drawn.image.at(1, 3);
    // Alpha is 0.2 × 255 = 51; the colour channels may stray by 3 from the given colour, room for
    // rounding when alpha is this low.
    EXPECT_EQ(light[3], 51);
    EXPECT_NEAR(light[0], 0x33, 3);
    EXPECT_NEAR(light[1], 0x66, 3);
    EXPECT_NEAR(light[2], 0x99, 3);
}

TEST(SvgToPng, TextDrawsNothing) {
    // 120-pixel letters that would cover much of a 200 × 100 image, so any text drawn would leave
    // visible pixels.
    const std::string big = R"(x='0' y='90' font-size='120' font-family='sans-serif'>WWWW)";
    const std::string cases[] = {
        svg_of(R"(width="200" height="100")", "<text " + big + "</text>"),
        svg_of(R"(width="200" height="100" xmlns:s="http://www.w3.org/2000/svg")", "<s:text " + big + "</s:text>"),
        svg_of(R"(width="200" height="100")", "<g><text " + big + R"(<tspan>W</tspan></text></g>)"),
        // Text hidden in an entity, and a use of a text element.
        R"(<!DOCTYPE svg [<!ENTITY t "<text )" + big + R"(</text>">]>)" +
            svg_of(R"(width="200" height="100")", "&t;"),
        svg_of(R"(width="200" height="100" xmlns:xlink="http://www.w3.org/1999/xlink")",
               "<defs><text id=\"w\" " + big + "</text></defs><use xlink:href=\"#w\"/>"),
        // Spellings without the bytes "text": a declared encoding, character references in an entity.
        R"(<?xml version="1.0" encoding="UTF-7"?>)" +
            svg_of(R"(width="200" height="100")", "<+AHQ-ext " + big + "</+AHQ-ext>"),
        R"(<!DOCTYPE svg [<!ENTITY t "&#60;t&#101;xt x='0' y='90' font-size='120'>WWWW&#60;/t&#101;xt>">]>)" +
            svg_of(R"(width="200" height="100")", "&t;"),
    };
    // Every spelling of text, direct or hidden, must leave the whole image transparent at its full
    // 200-pixel width.
    for (const auto& svg : cases) {
        auto drawn = render(svg);
        EXPECT_EQ(drawn.image.width, 200u) << svg;
        EXPECT_TRUE(all_transparent(drawn.image)) << svg;
    }
    // Shapes beside the text, and inside entities, still draw.
    auto drawn = render(R"(<!DOCTYPE svg [<!ENTITY r "<rect width='10' height='10' fill='#f00'/>">]>)" +
                        svg_of(R"(width="20" height="20")", "&r;<text " + big + "</text>"));
    // A 10 × 10 red square from an entity, beside text, in a 20 × 20 image: the inside is red and
    // the far quarter empty.
    EXPECT_EQ(drawn.image.at(5, 5), kRed);
    EXPECT_EQ(drawn.image.at(15, 15), kClear);
}

TEST(SvgToPng, NothingOutsideTheDocumentIsFetched) {
    TempDir dir;
    // The referenced PNG is made by the renderer itself, so it is a valid opaque red image that
    // would show if fetched.
    const std::string red = png_bytes(render(svg_of(R"(width="8" height="8")", R"(<rect width="8" height="8" fill="#f00"/>)")).content);
    write_file(dir / "red.png", red);
    write_file(dir / "style.css", "rect { fill: #f00 }");
    const std::string href = (dir / "red.png").string();
    const std::string cases[] = {
        svg_of(R"(width="8" height="8" xmlns:xlink="http://www.w3.org/1999/xlink")",
               R"(<image width="8" height="8" xlink:href="file://)" + href + R"("/>)"),
        svg_of(R"(width="8" height="8")", R"(<image width="8" height="8" href=")" + href + R"("/>)"),
        R"(<?xml-stylesheet type="text/css" href="file://)" + (dir / "style.css").string() + R"("?>)" +
            svg_of(R"(width="8" height="8")", R"(<rect width="8" height="8" fill="none"/>)"),
        R"(<!DOCTYPE svg [<!ENTITY e SYSTEM "file://)" + (dir / "frag.xml").string() + R"(">]>)" +
            svg_of(R"(width="8" height="8")", "&e;<title>text</title>"),
    };
    // Written after the cases are built but before any is routed, so the external entity points at
    // a file that exists while drawing.
    write_file(dir / "frag.xml", R"(<rect width="8" height="8" fill="#f00"/>)");
    for (const auto& svg : cases) {
        Json params = {{"svg", svg}};
        auto r = route("image.svg_to_png", params);
        if (!r) continue;  // refusing the document is fine too
        auto image = decode_png(png_bytes(r->content));
        ASSERT_TRUE(image);
        // A drawn result must show none of the red that fetching any outside file would bring.
        EXPECT_TRUE(all_transparent(*image)) << svg;
    }
}

TEST(SvgToPng, Errors) {
    // A view box 0.5 wide gives no whole pixel across, so the buffer cannot be made.
    const std::string tiny = svg_of(R"(viewBox="0 0 0.5 10")", "");
    struct Case {
        Json params;
        std::string error;  // empty: any non-empty text
    } cases[] = {
        {Json::object(), "Missing 'svg' parameter"},
        {{{"svg", 12}}, "Missing 'svg' parameter"},
        {{{"svg", nullptr}}, "Missing 'svg' parameter"},
        {{{"svg", tiny}}, "Failed to create the pixel buffer"},
        // Beyond 2^28 pixels, checked before any buffer is made.
        {{{"svg", kRed120x80}, {"width", 70000}, {"height", 70000}}, "Image too large: 70000 × 70000"},
        {{{"svg", kRed120x80}, {"width", 0x40000000}, {"height", 1}}, "Image too large: 1073741824 × 1"},
        {{{"svg", kRed120x80}, {"width", 16385}, {"height", 16384}}, "Image too large: 16385 × 16384"},
        {{{"svg", svg_of(R"(width="30000" height="30000")", "")}}, "Image too large: 30000 × 30000"},
        {{{"svg", svg_of(R"(viewBox="0 0 30000 20")", "")}, {"height", 30000}}, "Image too large: 30000 × 30000"},
        {{{"svg", "not svg"}}, ""},
        {{{"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>unclosed</svg>"}}, ""},
        {{{"svg", ""}}, ""},
    };
    // Limit arithmetic: 16384 × 16384 is exactly 2^28, so 16385 × 16384 = 268,451,840 is just over
    // it; a height given alone keeps the view box's 30000 width.
    for (const auto& c : cases) {
        auto r = route("image.svg_to_png", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        if (c.error.empty()) EXPECT_FALSE(r.error().empty());
        else EXPECT_EQ(r.error(), c.error) << c.params.dump();
    }
}

// A malformed document fails with the XML pass's words, its line and no
// line break at the end, whether or not its bytes could hold text.
TEST(SvgToPng, MalformedDocumentsFailWithTheXmlPassText) {
    const struct {
        std::string svg;
        std::string error;
    } cases[] = {
        {R"(<svg xmlns="http://www.w3.org/2000/svg"><rect></svg>)", "XML parse error on line 1: "},
        {R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n" R"(<svg xmlns="http://www.w3.org/2000/svg"><rect></svg>)",
         "XML parse error on line 2: "},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"><text></svg>)", "XML parse error on line 1: "},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">\n<!-- a comment -->", "XML parse error on line 2: "},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\">\n\n&nbsp;</svg>", "XML parse error on line 3: Entity 'nbsp' not defined"},
        // Refused by the renderer's own parse rather than the XML pass.
        {"<svg xmlns=\"http://www.w3.org/2000/svg\">\n<a:b/></svg>", "XML parse error on line 2: Namespace prefix a on b is not defined"},
        // One the parser only warns about: a relative namespace.
        {svg_of(R"(width="8" height="8")", R"(<g xmlns="1"/>)"), "XML parse error on line 1: xmlns: URI 1 is not absolute"},
    };
    // Only the start of the message is fixed; the text after it may vary.
    for (const auto& c : cases) {
        auto r = route("image.svg_to_png", Json{{"svg", c.svg}});
        ASSERT_FALSE(r) << c.svg;
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_FALSE(r.error().ends_with("\n")) << r.error();
        EXPECT_EQ(r.error().find("Error domain"), std::string::npos) << r.error();
    }
    // A declared UTF-8 and comments still draw.
    auto drawn = render(R"(<?xml version="1.0" encoding="utf-8"?><!-- x -->)" +
                        svg_of(R"(width="4" height="4")", R"(<rect width="4" height="4" fill="#f00"/>)"));
    EXPECT_EQ(drawn.image.at(1, 1), kRed);
}

// Entities declared in the document are replaced in attribute values too.
TEST(SvgToPng, EntitiesInAttributes) {
    const auto with = [](const std::string& declarations, const std::string& rect) {
        return "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [" + declarations + "]>\n" +
               svg_of(R"(width="4" height="4")", rect);
    };
    const struct {
        std::string svg;
        std::vector<int> pixel;
    } cases[] = {
        {with(R"(<!ENTITY fill_value "red">)", R"(<rect width="4" height="4" fill="&fill_value;"/>)"), kRed},
        {with(R"(<!ENTITY a "&b;"><!ENTITY b "#00f">)", R"(<rect width="4" height="4" fill="&a;"/>)"), kBlue},
        {with(R"(<!ENTITY w "4">)", R"(<rect width="&w;" height="&w;" style="fill:#&#x30;0f" fill="red"/>)"), kBlue},
        {with(R"(<!ENTITY c "f00">)", R"(<rect width="4" height="4" fill="#&c;" stroke="&amp;x"/>)"), kRed},
        // An entity used in an attribute and in content alike.
        {with(R"(<!ENTITY c "#00f">)", R"(<rect width="4" height="4" fill="&c;"><title>&c;</title></rect>)"), kBlue},
    };
    for (const auto& c : cases) {
        auto r = route("image.svg_to_png", Json{{"svg", c.svg}});
        ASSERT_TRUE(r) << r.error() << "\n" << c.svg;
        auto image = decode_png(png_bytes(r->content));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->at(2, 2), c.pixel) << c.svg;
    }
    // An outside entity has no place in an attribute.
    auto r = route("image.svg_to_png", Json{{"svg", with(R"(<!ENTITY e SYSTEM "file:///dev/null">)",
                                                         R"(<rect width="4" height="4" fill="#00f&e;"/>)")}});
    ASSERT_FALSE(r);
    // An outside entity in an attribute is refused with the line of the root.
    EXPECT_EQ(r.error(), "XML parse error on line 3: Attribute references external entity 'e'");
    // Expansion in attributes is bounded like expansion in content.
    std::string decl = R"(<!ENTITY a0 "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef">)";
    // a0 holds 64 characters and each further level 16 references to the one before, so a5 would
    // expand to 64 × 16^5 = 67,108,864 characters.
    for (int i = 1; i < 6; ++i)
        decl += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
            std::string ten;
            for (int k = 0; k < 16; ++k) ten += "&a" + std::to_string(i - 1) + ";";
            return ten;
        }() + "\">";
    // Such an expansion must be refused, not drawn.
    auto bomb = route("image.svg_to_png", Json{{"svg", with(decl, R"(<rect width="4" height="4" class="&a5;"/>)")}});
    ASSERT_FALSE(bomb);
}

// Past the octave where a further one changes no 8-bit value, a turbulence
// draws the same pixels however many octaves it asks for, and finishes.
TEST(SvgToPng, TurbulenceOctavesAreClamped) {
    // An entity value for numOctaves puts 1e9 in through the DOCTYPE rather than the attribute
    // text.
    const auto turbulence = [](const std::string& type, const std::string& octaves) {
        const bool entity = octaves.starts_with("&");
        return (entity ? "<!DOCTYPE svg [<!ENTITY many \"1e9\">]>" : "") +
               svg_of(R"(width="24" height="24")",
                      R"(<filter id="f" x="0" y="0" width="1" height="1"><feTurbulence type=")" + type +
                          R"(" baseFrequency="0.07" numOctaves=")" + octaves +
                          R"s("/></filter><rect width="24" height="24" filter="url(#f)"/>)s");
    };
    for (const std::string type : {"turbulence", "fractalNoise"}) {
        // 200 octaves is past the point where more change any 8-bit value, so it serves as the
        // reference.
        const auto reference = render(turbulence(type, "200")).image;
        ASSERT_EQ(reference.width, 24u);
        // Huge, padded, entity-supplied and moderate counts must all finish and match that
        // reference.
        for (const std::string octaves : {"1e9", " 2147483647 ", "&many;", "1000"})
            EXPECT_EQ(render(turbulence(type, octaves)).image, reference) << type << " " << octaves;
        // Two octaves must differ, showing the comparison can fail at all.
        EXPECT_NE(render(turbulence(type, "2")).image, reference) << type;
    }
}

// A document on which the renderer library aborts.
const std::string kAborts = svg_of(R"(width="8" height="8")",
                                   R"(<filter id="f"><feFlood width="0" height="0" result="a"/><feTile in="a"/></filter>)"
                                   R"s(<rect width="8" height="8" filter="url(#f)"/>)s");

// A document on which the renderer library aborts fails that call only;
// calls beside it and after it draw.
TEST(SvgToPng, RendererAbortEndsOneCall) {
    // Six calls at once, the odd ones aborting: an abort must fail only its own call, with the
    // signal named, while the even ones draw.
    const std::string& aborts = kAborts;
    // The future's type follows route's return type.
    std::vector<std::future<decltype(route("", Json{}))>> calls;
    for (int i = 0; i < 6; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            return route("image.svg_to_png", Json{{"svg", i % 2 ? aborts : kRed120x80}});
        }));
    for (int i = 0; i < 6; ++i) {
        auto r = calls[i].get();
        if (i % 2) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "SVG rendering failed: the renderer ended on signal SIGABRT while drawing this document");
        } else {
            ASSERT_TRUE(r) << r.error();
        }
    }
    // Through the file action: nothing is written, and the next call draws.
    TempDir dir;
    write_file(dir / "aborts.svg", aborts);
    // The file form fails the same way and must leave no output file.
    auto r = route("file.svg_to_png", Json{{"input_file", (dir / "aborts.svg").string()},
                                           {"output_file", (dir / "out.png").string()}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("SVG rendering failed: the renderer ended")) << r.error();
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    EXPECT_EQ(render(kRed120x80).image.at(0, 0), kRed);
}

// A renderer still drawing at the time limit is killed and its call fails;
// the next call gets a fresh renderer.
TEST(SvgToPng, SlowRendererIsStoppedAtTheTimeLimit) {
    namespace svg = project::thelib::svg;
    // Seconds of noise, far beyond the limit set here.
    const std::string slow = svg_of(R"(width="400" height="400")",
                                    R"(<filter id="f" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.05")"
                                    R"s( numOctaves="64"/></filter><rect width="400" height="400" filter="url(#f)"/>)s");
    // The limit is a shared setting; it is set back before any assertion, so a failure here cannot
    // leave 150 ms in force for later tests.
    svg::set_time_limit(std::chrono::milliseconds(150));
    auto r = route("image.svg_to_png", Json{{"svg", slow}});
    svg::set_time_limit(std::chrono::seconds(60));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "SVG rendering failed: the document took longer than 150 ms to draw, and its renderer was stopped");
    // The next call gets a new renderer and draws.
    EXPECT_EQ(render(kRed120x80).image.at(0, 0), kRed);
}

// A renderer stays up when the thread that started it ends (another thread
// of the process takes it over), and ends by itself once its channel closes.
TEST(SvgToPng, RendererOutlivesTheThreadThatStartedIt) {
    namespace process = project::thelib::process;
    // pair[1] becomes the renderer's channel; SOCK_CLOEXEC keeps both ends out of other children.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::optional<process::Running> renderer;
    // The renderer is started from a thread that ends at once, this test binary run with the
    // renderer argument.
    std::thread([&] {
        process::Options options;
        options.serve_fd = pair[1];
        auto started = process::start({"/proc/self/exe", std::string(project::thelib::svg::kRendererArgument)}, options);
        if (started) renderer.emplace(std::move(*started));
    }).join();
    ::close(pair[1]);
    ASSERT_TRUE(renderer);
    // 300 ms after the starting thread ended, the renderer must still be up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(renderer->ended());
    ::close(pair[0]);
    const auto end = renderer->end(std::chrono::seconds(10));
    // Closing the channel must make it exit by itself with code 0 within 10 s.
    EXPECT_TRUE(end.exited && end.exit_code == 0) << "ended on signal " << end.signal;
}

// Each test gets its own temporary directory; p gives a full path inside it.
class SvgFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string p(const std::string& name) const { return (dir / name).string(); }
};

TEST(PngWrite, EveryLayoutDecodesToItsPixelsAndIsNoLargerThanLibpng) {
    struct Case {
        const char* label;
        std::uint32_t width, height;
        png_write::Channels channels;
        std::size_t padding;  // bytes after each row
        // Produces the value of channel c at pixel (x, y).
        std::uint8_t (*sample)(std::uint32_t x, std::uint32_t y, int c);
    };
    // Layouts span one pixel, flat, gradient, noise, padded rows, grey, grey with alpha, single
    // rows and columns, and images large enough to be split across cores.
    const Case cases[] = {
        {"one pixel", 1, 1, png_write::Channels::rgba, 0, [](auto, auto, int c) { return std::uint8_t(c * 60); }},
        {"flat, large", 512, 512, png_write::Channels::rgba, 0, [](auto, auto, int c) { return std::uint8_t(c == 3 ? 255 : 40); }},
        {"gradient with alpha", 300, 200, png_write::Channels::rgba, 0,
         [](std::uint32_t x, std::uint32_t y, int c) { return std::uint8_t(c == 3 ? y : (x * (c + 1) + y) & 0xff); }},
        {"noise, padded rows", 37, 29, png_write::Channels::rgba, 12,
         [](std::uint32_t x, std::uint32_t y, int c) { return std::uint8_t((x * 2654435761u ^ y * 40503u ^ c * 977u) >> 7); }},
        {"grey strip", 1, 700, png_write::Channels::grey, 0, [](auto, std::uint32_t y, int) { return std::uint8_t(y / 3); }},
        {"grey and alpha", 64, 48, png_write::Channels::grey_alpha, 3,
         [](std::uint32_t x, std::uint32_t y, int c) { return std::uint8_t(c ? x * 4 : y * 5); }},
        {"rgb stripes", 250, 1, png_write::Channels::rgb, 0,
         [](std::uint32_t x, auto, int c) { return std::uint8_t((x / 10 % 2) ? 255 : c * 100); }},
        // Large enough to be compressed in pieces over the cores.
        {"photo-like, large", 1500, 1100, png_write::Channels::rgba, 0,
         [](std::uint32_t x, std::uint32_t y, int c) {
             const std::uint32_t grain = (x * 2654435761u ^ y * 40503u) >> 29;
             return std::uint8_t(c == 3 ? (x + y < 1300 ? 255 : 0) : (x / 5 + y / 3 + c * 40 + grain) & 0xff);
         }},
        {"flat, very large", 2100, 1000, png_write::Channels::rgba, 0, [](auto, auto, int c) { return std::uint8_t(c * 70); }},
        {"noise, large grey, padded rows", 2000, 1700, png_write::Channels::grey, 5,
         [](std::uint32_t x, std::uint32_t y, int) { return std::uint8_t((x * 2654435761u ^ y * 2246822519u) >> 11); }},
    };
    for (const auto& c : cases) {
        const int ch = int(c.channels);
        // The 12-byte padding case gives 37 × 4 + 12 = 160 bytes per row.
        const std::size_t stride = std::size_t(c.width) * ch + c.padding;
        // Padding bytes hold 0xee, so an encoder that read them as pixels would decode wrongly.
        std::vector<std::uint8_t> data(stride * c.height, 0xee);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                for (int k = 0; k < ch; ++k) data[y * stride + std::size_t(x) * ch + k] = c.sample(x, y, k);
        // The stride is given only when rows are padded; 0 asks for packed rows.
        expect_faithful_and_no_larger({c.width, c.height, c.channels, data.data(), c.padding ? stride : 0}, c.label);
    }
    // A zero width cannot be encoded.
    EXPECT_FALSE(png_write::encode({0, 5, png_write::Channels::rgba, nullptr, 0}));
}

// Drawn icons: what the writer made decodes to straight pixels whose own
// libpng encoding is no smaller.
TEST(SvgToPng, OutputIsNoLargerThanLibpngsEncodingOfItsPixels) {
    // A flat two-colour image, a gradient with partial transparency, and a small rounded square,
    // each at natural size and at 512 × 512.
    const std::string icons[] = {
        kRed120x80,
        svg_of(R"(width="96" height="96")",
               R"(<defs><radialGradient id="g"><stop offset="0" stop-color="#fc0"/><stop offset="1" stop-color="#06c" stop-opacity="0.3"/></radialGradient></defs>)"
               R"svg(<circle cx="48" cy="48" r="44" fill="url(#g)"/><path d="M10 80 L48 8 L86 80 Z" fill="#fff" fill-opacity="0.5"/>)svg"),
        svg_of(R"(width="16" height="16")", R"(<rect x="2" y="2" width="12" height="12" rx="3" fill="#2e3436"/>)"),
    };
    for (const auto& svg : icons)
        for (const Json& size : {Json(nullptr), Json(512)}) {
            const Drawn drawn = render(svg, size, size);
            const std::string bytes = png_bytes(drawn.content);
            std::vector<std::uint8_t> rgba;
            // The high byte of each 16-bit value is the original 8-bit sample, as decode_png
            // widens with the byte repeated.
            for (std::uint16_t v : drawn.image.rgba) rgba.push_back(std::uint8_t(v >> 8));
            const std::string reference =
                libpng_encoding({drawn.image.width, drawn.image.height, png_write::Channels::rgba, rgba.data(), 0});
            // libpng writes these 8-bit RGBA pixels with its defaults; the action's PNG must be no
            // larger.
            EXPECT_LE(bytes.size(), reference.size()) << svg.substr(0, 60) << " at " << size.dump();
        }
}

// A 100,000-byte file already at the output path must be replaced; width 60 with no height keeps
// 80 rows.
TEST_F(SvgFile, WritesThePngAndReplacesAnExistingFile) {
    write_file(dir / "in.svg", kRed120x80);
    write_file(dir / "out.png", std::string(100000, 'x'));
    EXPECT_EQ(route_text("file.svg_to_png", {{"input_file", p("in.svg")}, {"output_file", p("out.png")}, {"width", 60}}),
              ok_text(nullptr, {p("out.png")}));
    auto image = decode_png(read_file(dir / "out.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 60u);
    EXPECT_EQ(image->height, 80u);
    // The last pixel still falls in the blue half after the narrowing.
    EXPECT_EQ(image->at(59, 79), kBlue);
    // The same pixels as the reply of the text form.
    EXPECT_EQ(*image, render(kRed120x80, 60).image);
}

TEST_F(SvgFile, ErrorsWriteNothing) {
    write_file(dir / "in.svg", kRed120x80);
    write_file(dir / "bad.svg", "<svg");
    // The byte 0xE9 alone is not valid UTF-8, so reading this file fails.
    write_file(dir / "latin1.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>\xe9</title></svg>");
    struct Case {
        Json params;
        std::string error;  // empty: any non-empty text
    } cases[] = {
        {{{"input_path", p("in.svg")}, {"output_file", p("o.png")}}, "Missing parameter: input_file"},
        {{{"input_file", p("in.svg")}, {"output_path", p("o.png")}}, "Missing parameter: output_file"},
        {{{"input_file", ""}, {"output_file", p("o.png")}}, "Missing value for parameter: input_file"},
        {{{"input_file", p("in.svg")}, {"output_file", 1}}, "Invalid parameter: output_file"},
        {{{"input_file", p("none.svg")}, {"output_file", p("o.png")}}, "No such file or directory (os error 2)"},
        {{{"input_file", p("latin1.svg")}, {"output_file", p("o.png")}}, "stream did not contain valid UTF-8"},
        {{{"input_file", p("bad.svg")}, {"output_file", p("o.png")}}, ""},
        {{{"input_file", p("in.svg")}, {"output_file", p("o.png")}, {"height", 0x40000000}}, "Image too large: 120 × 1073741824"},
        {{{"input_file", p("in.svg")}, {"output_file", p("no/dir/o.png")}}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = route("file.svg_to_png", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        if (c.error.empty()) EXPECT_FALSE(r.error().empty());
        else EXPECT_EQ(r.error(), c.error) << c.params.dump();
        // No case may leave an output file, including those that fail after the input was read.
        EXPECT_FALSE(std::filesystem::exists(dir / "o.png")) << c.params.dump();
    }
}

// A side × side noise document, which draws for many seconds.
std::string turbulence(int side) {
    // Written with no numOctaves, so the noise uses its default count; the size alone makes the
    // drawing long.
    const std::string n = std::to_string(side);
    return svg_of("width=\"" + n + "\" height=\"" + n + "\"",
                  R"(<filter id="f" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.01"/></filter>)"
                  "<rect width=\"" + n + "\" height=\"" + n + "\" filter=\"url(#f)\"/>");
}

// The request id lets replies be told apart; slow documents get numbers, quick calls strings.
Json svg_request(const Json& id, const std::string& svg) { return action_request(id, "image.svg_to_png", {{"svg", svg}}); }

// CPU seconds the process has used.
double cpu_seconds(pid_t pid) {
    // A missing file leaves the line empty, and the function returns 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may hold spaces or ')', so fields are counted from
    // the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // Skipping ") " lands on field 3; fields 14 and 15 are user and system time in clock ticks,
    // turned into seconds by the tick rate.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The console's renderers once there are `count` of them (fewer after 30 s).
std::vector<pid_t> renderers_of(const Console& console, std::size_t count) {
    // Polls every 10 ms for up to 30 s, listing children of the console with the renderer name; it
    // may return fewer than asked for.
    std::vector<pid_t> found;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         found.size() < count && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = children_named(console.pid(), project::thelib::svg::kRendererName);
    }
    return found;
}

class SvgConsole : public FreshHome {};

// A renderer in the middle of a long drawing ends with the console that
// started it, whichever way the console is killed.
TEST_F(SvgConsole, RenderersDieWithAKilledConsole) {
    // Orphans come to this process, so that the renderer's end can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Both a signal that cannot be caught and one that can must take the renderer down.
    for (const int sig : {SIGKILL, SIGTERM}) {
        Console console;
        console.send(svg_request(1, turbulence(6000)));
        // Exactly one renderer is expected for one request.
        const auto renderers = renderers_of(console, 1);
        ASSERT_EQ(renderers.size(), 1u) << sigabbrev_np(sig);
        // Drawing, not waiting for its document.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             cpu_seconds(renderers[0]) < 0.3 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // 0.3 CPU seconds shows the renderer is computing, not waiting for its document.
        ASSERT_GE(cpu_seconds(renderers[0]), 0.3) << sigabbrev_np(sig);
        console.kill(sig);
        // Waits up to 10 s for the renderer to end after the console dies.
        EXPECT_TRUE(ends_within(renderers[0], std::chrono::seconds(10)))
            << "the renderer outlived the console killed with SIG" << sigabbrev_np(sig);
    }
}

// With as many long documents drawing as there are cores, a small document
// and a call of another kind are answered at once, before any of them.
TEST_F(SvgConsole, SlowDocumentsHoldNoOtherCall) {
    // With cores slow documents, all get renderers and room remains; with 3 × cores, at most 2 ×
    // cores draw, e.g. 8 of 12 on 4 cores.
    const std::size_t cores = project::thelib::parallel::cores();
    // As many slow documents as cores leave room for a small one too; three
    // times as many fill every renderer, and the calls waiting for one still
    // leave the other calls their workers.
    for (const std::size_t slow : {cores, 3 * cores}) {
        SCOPED_TRACE(slow);
        Console console;
        for (std::size_t i = 0; i < slow; ++i) console.send(svg_request(i, turbulence(3000)));
        const std::size_t drawing = std::min(slow, 2 * cores);
        // Exactly that many renderers must be found, showing both the cap and that every document
        // below it was taken up.
        ASSERT_EQ(renderers_of(console, drawing).size(), drawing);
        const auto sent = std::chrono::steady_clock::now();
        // With free renderers a small SVG goes next; with all taken, a call of another kind goes
        // instead.
        if (slow == cores) console.send(svg_request("small", kRed120x80));
        else console.send(action_request("dev", "is.dev", Json::object()));
        console.send(action_request("regex", "text.regex.find_all", {{"text", "abc"}, {"pattern", "b"}}));
        std::set<std::string> answered;
        while (answered.size() < 2) {
            auto reply = console.next_reply(std::chrono::seconds(60));
            ASSERT_TRUE(reply) << "no answer within 60 s";
            // Slow documents have numeric ids, so a non-string id means one of them was answered
            // before the quick calls.
            ASSERT_TRUE((*reply)["id"].is_string()) << "a slow document answered first: " << reply->dump().substr(0, 200);
            EXPECT_TRUE(reply->contains("ok")) << reply->dump();
            answered.insert((*reply)["id"].get<std::string>());
        }
        // A second in the quiet; far more room here for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    }
}

// A renderer's death gives its place back: more deaths in a row than the
// renderers there can be, then a good document, which is answered.
TEST_F(SvgConsole, DeadRenderersGiveTheirPlaceBack) {
    Console console;
    // One more than the 2 × cores renderers the previous test shows at most, so each death must
    // free its place.
    const std::size_t deaths = 2 * project::thelib::parallel::cores() + 1;
    // Each abort is awaited before the next is sent, so deaths come one after another.
    for (std::size_t i = 0; i < deaths; ++i) {
        console.send(svg_request(i, kAborts));
        auto reply = console.next_reply(std::chrono::seconds(30));
        ASSERT_TRUE(reply) << "no answer to death " << i + 1;
        EXPECT_EQ((*reply)["err"], "SVG rendering failed: the renderer ended on signal SIGABRT while drawing this document");
    }
    // After every death a good document must still get a renderer and be answered.
    console.send(svg_request("good", kRed120x80));
    auto reply = console.next_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << "no answer after " << deaths << " renderer deaths";
    EXPECT_TRUE(reply->contains("ok")) << reply->dump();
}

}  // namespace
