#pragma once
// The parts of a PNG file that the optimiser works on.
#include <cstdint>
#include <string>
#include <vector>

namespace project::thelib::png_opt {

enum ColorType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 8;
    std::uint8_t color_type = kRgba;
    std::uint8_t interlace = 0;
};

struct Chunk {
    std::string type;  // four letters
    std::string data;
};

// Where an ancillary chunk stood, so the writer can keep the order the format asks for.
enum class Place : std::uint8_t { before_plte, before_idat, after_idat };

struct KeptChunk {
    Chunk chunk;
    Place place;
};

// Decoded pixels as RGBA, 8 or 16 bits per sample (16-bit files only).
// Colour-key transparency is folded into alpha; every colour is kept.
struct Canvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool wide = false;
    std::vector<std::uint8_t> px8;    // width × height × 4
    std::vector<std::uint16_t> px16;  // width × height × 4 when wide
};

// Samples of one colour at the canvas depth.
struct Rgba {
    std::uint16_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// A whole file as read: the pixels and every chunk besides the image data.
struct PngImage {
    Header header;
    Canvas canvas;
    std::vector<KeptChunk> chunks;    // ancillary chunks other than those below, in file order
    std::vector<Rgba> palette;        // PLTE with tRNS alphas (palette images)
    std::string suggested_palette;    // PLTE of a colour image, kept as it was
    bool has_background = false;
    Rgba background;                  // bKGD at the canvas depth
    std::vector<std::uint8_t> significant_bits;  // sBIT as r, g, b, a (a 0 when absent); empty when absent
    std::vector<std::uint16_t> histogram;        // hIST, one per palette entry
    bool color_profile = false;       // an iCCP profile ties the image to grey or colour
    bool animated = false;            // acTL: frames beside the image data depend on its format
    bool repaired = false;            // faults were tolerated: a re-encoding is a sound file again
};

}  // namespace project::thelib::png_opt
