// A bounded random run over the PNG optimiser's reader and the reductions
// behind it, for a sanitizer build (address + undefined): seed files are
// mutated both as bytes and, with their image data inflated, as rows that are
// compressed again, so the unfiltering and palette paths see hostile input.
//
//   tests/fuzz/run_png_reader.sh [seconds]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "thelib/image/png_opt/chunks.h"
#include "thelib/image/png_opt/read.h"
#include "thelib/image/png_opt/reduce.h"

namespace {

using namespace project::thelib::png_opt;
// Seeded once in main; all mutations draw from it.
std::mt19937_64 rng;

// Returns 0 for n = 0 instead of building an empty range.
std::size_t pick(std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; }

void exercise(const std::string& bytes) {
    // Each input is read with both values of read_png's second argument.
    for (bool fix : {true, false}) {
        auto img = read_png(bytes, fix);
        // The product is taken in 64 bits so two 0xffffffff sizes cannot wrap; reduce only runs at
        // or below 2^18 = 262,144 pixels.
        if (img && std::uint64_t{img->header.width} * img->header.height <= (1u << 18)) reduce(*img);
    }
}

std::string mutate_bytes(std::string s) {
    // One to eight edits per input.
    const int n = 1 + static_cast<int>(pick(8));
    for (int i = 0; i < n && !s.empty(); ++i) {
        switch (pick(5)) {
        case 0: s[pick(s.size())] ^= static_cast<char>(1 << pick(8)); break;
        case 1: s[pick(s.size())] = static_cast<char>(pick(256)); break;
        case 2: s.resize(pick(s.size() + 1)); break;
        case 3: s.insert(pick(s.size() + 1), std::string(1 + pick(16), static_cast<char>(pick(256)))); break;
        // Offsets 8 to 32 are the IHDR chunk after the 8-byte signature: length, type, 13 data
        // bytes and CRC.
        default: if (s.size() > 33) s[8 + pick(25)] = static_cast<char>(pick(256));  // IHDR fields
        }
    }
    return s;
}

// Inflates the image data, changes some row bytes (filter types included),
// and writes the file again with fresh image data.
std::string mutate_rows(const std::string& png) {
    auto chunks = read_chunks(png);
    // Input whose chunks cannot be parsed is returned as is.
    if (!chunks) return png;
    std::string idat;
    // All IDAT chunks are joined, since the image data may be split across several.
    for (const auto& c : *chunks)
        if (c.type == "IDAT") idat += c.data;
    // Inflated data over 1 MiB makes uncompress fail, and the input is then returned unchanged.
    std::string raw(1 << 20, '\0');
    uLongf raw_len = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK)
        return png;
    raw.resize(raw_len);
    if (raw.empty()) return png;
    for (int i = 0, n = 1 + static_cast<int>(pick(6)); i < n; ++i)
        raw[pick(raw.size())] = static_cast<char>(pick(4) == 0 ? pick(8) : pick(256));
    // compressBound sizes the buffer so compress always has room.
    std::string packed(compressBound(raw.size()), '\0');
    uLongf packed_len = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packed_len);
    std::string out(kSignature);
    bool idat_written = false;
    // Chunks keep their order; the first IDAT is replaced by the recompressed data and later ones
    // are dropped.
    for (const auto& c : *chunks) {
        if (c.type != "IDAT") append_chunk(out, c.type, c.data);
        else if (!idat_written) append_chunk(out, "IDAT", packed), idat_written = true;
    }
    append_chunk(out, "IEND", "");
    return out;
}

// A 3 × 2 RGB image, for a corpus without files.
std::string made_seed() {
    std::string raw;
    for (int y = 0; y < 2; ++y) {
        raw += static_cast<char>(y);  // filters none and sub
        // Each row is a filter byte then 3 pixels × 3 bytes; the largest value, 8 * 29 + 7 = 239,
        // fits a byte.
        for (int i = 0; i < 9; ++i) raw += static_cast<char>(i * 29 + y * 7);
    }
    std::string packed(compressBound(raw.size()), '\0');
    uLongf packed_len = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packed_len);
    std::string out(kSignature);
    append_chunk(out, "IHDR", std::string("\0\0\0\3\0\0\0\2\x08\x02\0\0\0", 13));
    append_chunk(out, "IDAT", packed);
    append_chunk(out, "IEND", "");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-dir [seconds=120] [seed=time]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
    const auto seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : static_cast<unsigned long long>(time(nullptr));
    rng.seed(seed);
    std::vector<std::string> seeds;
    // Every entry in the corpus directory is read whole as a seed.
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream f(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // An empty corpus falls back to the built-in seed.
    if (seeds.empty()) seeds.push_back(made_seed());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned long long runs = 0, decoded = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::string& base = seeds[pick(seeds.size())];
        // Half the inputs get byte edits, half row edits.
        const std::string input = pick(2) ? mutate_bytes(base) : mutate_rows(base);
        exercise(input);
        // Counted with read_png's default second argument.
        if (read_png(input)) ++decoded;
        ++runs;
    }
    std::printf("seed %llu: %llu inputs in %d s, %llu decoded, no fault\n", seed, runs, seconds, decoded);
    return 0;
}
