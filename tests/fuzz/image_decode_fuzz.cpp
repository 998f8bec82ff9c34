// A bounded random run over the image decoders: our TGA and QOI decoders on
// bytes, the library's loaders through load_image on files, and the SVG
// renderer. Seeds are small images made here; each input is a seed with its
// declared width and height set to extremes (0, 1, 2^16 - 1, 2^31 - 1, ...)
// and some bytes changed. At the end the peak resident memory is printed; a
// peak beyond the bound fails the run.
//
//   fuzz_image_decode [seconds=10] [seed=time] [peak MiB bound=1024]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "thelib/image/image.h"
#include "thelib/image/png_write.h"
#include "thelib/image/svg.h"

namespace {

namespace fs = std::filesystem;
namespace image = project::thelib::image;
namespace png_write = project::thelib::png_write;

// Seeded once in main; every mutation and choice draws from it.
std::mt19937_64 rng;

// Returns 0 for n = 0 instead of building an empty range.
std::size_t pick(std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; }
bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }

std::uint32_t extreme() {
    // Extremes only: a random size inside the bound can rightly declare an image
    // near 2^28 pixels, which takes a gigabyte or more to decode.
    static const std::uint32_t values[] = {0, 1, 2, 255, 16385, 65500, 65535, 65536, 1u << 28, 0x7fffffff, 0xffffffff};
    // Two-byte size fields keep only the low bytes: 65536 and 1 << 28 write 0, while 0xffffffff
    // writes 0xffff.
    return values[pick(std::size(values))];
}

// The reflected CRC-32 that PNG chunks carry; 0u - (c & 1) is all ones when the low bit is set, so
// the polynomial is XORed in without a branch.
std::uint32_t crc32_of(const char* p, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= static_cast<unsigned char>(p[i]);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Writes the low bytes of v most significant first, e.g. 12 in four bytes as 00 00 00 0C; a write
// that would run past the end is skipped, so truncated data is never grown.
void put_be(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
    if (at + bytes > s.size()) return;
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}
// Same as put_be, least significant byte first.
void put_le(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
    if (at + bytes > s.size()) return;
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

struct Seed {
    std::string ext;
    std::string bytes;
};

image::Image pattern(std::uint32_t w, std::uint32_t h) {
    image::Image img(w, h);
    // Each RGBA byte is (i * 37) ^ (i >> 5) kept to 8 bits: byte 40 gives 1480 ^ 1 = 1481, stored
    // as 201.
    for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
    return img;
}

// Wraps the pixels as a four-band 8-bit sRGB image, saves it with the named libvips operation and
// reads the file back; any failure gives an empty string, which make_seeds skips.
std::string saved(const image::Image& img, const char* saver, const fs::path& dir, const std::string& ext) {
    VipsImage* v = vips_image_new_from_memory(img.rgba.data(), img.rgba.size(), int(img.width), int(img.height), 4,
                                              VIPS_FORMAT_UCHAR);
    if (!v) return {};
    v->Type = VIPS_INTERPRETATION_sRGB;
    const fs::path out = dir / ("seed." + ext);
    // The trailing nullptr ends the optional-argument list.
    const int rc = vips_call(saver, v, out.c_str(), nullptr);
    g_object_unref(v);
    if (rc != 0) return {};
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 12 × 9 image per format; PNG and the libvips formats are left out when encoding fails, but the
// three TGA seeds and the QOI seed are always added, so the list is never empty.
std::vector<Seed> make_seeds(const fs::path& dir) {
    const image::Image img = pattern(12, 9);
    std::vector<Seed> seeds;
    auto png = png_write::encode({img.width, img.height, png_write::Channels::rgba, img.rgba.data()});
    if (png) seeds.push_back({"png", std::string(png->begin(), png->end())});
    for (auto [saver, ext] : {std::pair{"jpegsave", "jpeg"}, {"webpsave", "webp"}, {"gifsave", "gif"}, {"tiffsave", "tiff"}})
        if (auto s = saved(img, saver, dir, ext); !s.empty()) seeds.push_back({ext, s});
    // TGA: true colour, run-length true colour, grey.
    for (std::uint8_t type : {2, 10, 3}) {
        // An 18-byte TGA header: image type at byte 2, width and height little-endian at 12 and
        // 14, bits per pixel at 16.
        std::string t(18, '\0');
        t[2] = static_cast<char>(type);
        put_le(t, 12, 12, 2);
        put_le(t, 14, 9, 2);
        t[16] = type == 3 ? 8 : 24;
        for (std::size_t i = 0; i < std::size_t{12} * 9; ++i) {
            // A zero packet header in run-length data starts a raw packet of one pixel.
            if (type == 10) t += '\0';  // a raw packet of one
            // Grey keeps the red byte; colour pixels go out blue, green, red, the order TGA
            // stores.
            if (type == 3) t += static_cast<char>(img.rgba[i * 4]);
            else t += {static_cast<char>(img.rgba[i * 4 + 2]), static_cast<char>(img.rgba[i * 4 + 1]), static_cast<char>(img.rgba[i * 4])};
        }
        seeds.push_back({"tga", t});
    }
    // QOI header: "qoif", big-endian width and height, then channels (4 here) and colour space.
    std::string q = "qoif" + std::string(10, '\0');
    put_be(q, 4, 12, 4);
    put_be(q, 8, 9, 4);
    q[12] = 4;
    // Each pixel as a full RGBA op: 0xff followed by its four bytes.
    for (std::size_t i = 0; i < img.rgba.size(); i += 4)
        q += {'\xff', static_cast<char>(img.rgba[i]), static_cast<char>(img.rgba[i + 1]), static_cast<char>(img.rgba[i + 2]),
              static_cast<char>(img.rgba[i + 3])};
    // The QOI end marker.
    q += std::string("\0\0\0\0\0\0\0\1", 8);
    seeds.push_back({"qoi", q});
    return seeds;
}

// Sets the seed's declared width and height to extremes, then changes a few bytes.
std::string mutate(const Seed& seed) {
    std::string s = seed.bytes;
    const std::uint32_t w = extreme(), h = extreme();
    if (seed.ext == "png") {
        put_be(s, 16, w, 4);
        put_be(s, 20, h, 4);
        // 90% of the time the IHDR CRC is recomputed over its type and data (17 bytes from offset
        // 12) so the new size gets past the checksum; the rest keep a mismatched CRC.
        if (chance(90) && s.size() >= 33) put_be(s, 29, crc32_of(s.data() + 12, 17), 4);
    } else if (seed.ext == "jpeg") {
        // In the SOF0 segment the height sits at +5 and the width at +7, two bytes each,
        // big-endian.
        if (const auto sof = s.find("\xff\xc0"); sof != std::string::npos) {
            put_be(s, sof + 5, h, 2);
            put_be(s, sof + 7, w, 2);
        }
    } else if (seed.ext == "gif") {
        put_le(s, 6, w, 2);
        put_le(s, 8, h, 2);
        // The first ',' is taken as the image descriptor, whose size follows at +5 and +7; half
        // the time only the screen size at 6 and 8 changes.
        if (const auto at = s.find(','); at != std::string::npos && chance(50)) {
            put_le(s, at + 5, w, 2);
            put_le(s, at + 7, h, 2);
        }
    } else if (seed.ext == "tga") {
        put_le(s, 12, w, 2);
        put_le(s, 14, h, 2);
    } else if (seed.ext == "qoi") {
        put_be(s, 4, w, 4);
        put_be(s, 8, h, 4);
    }
    // Zero to three further edits: case 0 overwrites a byte, case 1 truncates, the default flips
    // one bit.
    const int n = static_cast<int>(pick(4));
    for (int i = 0; i < n && !s.empty(); ++i) {
        switch (pick(3)) {
        case 0: s[pick(s.size())] = static_cast<char>(pick(256)); break;
        case 1: s.resize(pick(s.size() + 1)); break;
        default: s[18 + pick(s.size() > 18 ? s.size() - 18 : 1) % s.size()] ^= static_cast<char>(1 << pick(8)); break;
        }
    }
    return s;
}

std::string svg_input() {
    const std::uint32_t w = extreme(), h = extreme();
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" ";
    // The extreme size is declared either as width and height attributes or as the viewBox, half
    // each.
    if (chance(50)) svg += "width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" ";
    else svg += "viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) + "\" ";
    return svg + "><rect width=\"5\" height=\"5\" fill=\"#f00\"/></svg>";
}

// VmHWM is the peak resident set size in kB; -1 when absent, which divides to 0 MiB and so never
// fails the bound.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const unsigned long long seed =
        argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                 : static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
    const long bound_mib = argc > 3 ? std::atol(argv[3]) : 1024;
    rng.seed(seed);
    // The pid in the name keeps concurrent runs in separate directories.
    const fs::path dir = fs::temp_directory_path() / ("quillmarsh-fuzz-image-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (vips_init("fuzz_image_decode") != 0) return 1;
    const std::vector<Seed> seeds = make_seeds(dir);

    std::uint64_t tried = 0, decoded = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        ++tried;
        // 10% of inputs go to the SVG renderer and draw no seed.
        if (chance(10)) {
            auto r = project::thelib::svg::svg_to_png(svg_input(), chance(50) ? extreme() : 0, chance(50) ? extreme() : 0);
            decoded += r.has_value();
            continue;
        }
        const Seed& s = seeds[pick(seeds.size())];
        const std::string bytes = mutate(s);
        if (s.ext == "tga" || s.ext == "qoi") {
            const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
            auto r = s.ext == "tga" ? image::decode_tga(data) : image::decode_qoi(data);
            decoded += r.has_value();
            // TGA and QOI inputs always reach the direct decoders; 20% of them also go through
            // load_image.
            if (!chance(20)) continue;
        }
        const fs::path file = dir / ("input." + s.ext);
        // Written under the seed's extension, overwriting the previous input.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        auto r = image::load_image(file.string());
        decoded += r.has_value();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    const long peak = peak_kib();
    std::printf("fuzz: seed %llu, %llu inputs in %d s (%llu decoded), peak resident memory %ld MiB\n", seed,
                static_cast<unsigned long long>(tried), seconds, static_cast<unsigned long long>(decoded), peak / 1024);
    // Compared in whole MiB after integer division.
    if (peak / 1024 > bound_mib) {
        std::fprintf(stderr, "fuzz: peak resident memory beyond %ld MiB\n", bound_mib);
        return 1;
    }
    return 0;
}
