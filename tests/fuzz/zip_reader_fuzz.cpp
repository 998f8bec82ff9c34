// Random-mutation run of the ZIP reader (built with AddressSanitizer by run_zip_reader.sh):
// mutates seed archives, reads every entry of each result, and stops after
// the given number of seconds. Any crash or sanitizer report is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "thelib/archive/zip/reader.h"

using namespace project::thelib;

static std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS SEED.zip...\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    std::vector<std::string> seeds;
    for (int i = 2; i < argc; ++i) seeds.push_back(slurp(argv[i]));
    std::mt19937_64 rng(42);
    const int fd = memfd_create("fuzz", 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned long runs = 0, opened = 0, entries_ok = 0;
    static const char* kMagic[] = {"PK\x05\x06", "PK\x06\x06", "PK\x06\x07", "PK\x01\x02", "PK\x03\x04",
                                   "\xff\xff\xff\xff", "\x00\x00\x00\x00"};
    std::vector<char> buf(8192);
    while (std::chrono::steady_clock::now() < end) {
        std::string data = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits && !data.empty(); ++e) {
            const std::size_t at = rng() % data.size();
            switch (rng() % 6) {
                case 0: data[at] ^= static_cast<char>(1u << (rng() % 8)); break;
                case 1: data[at] = static_cast<char>(rng()); break;
                case 2: data.resize(at); break;
                case 3: {
                    const char* m = kMagic[rng() % std::size(kMagic)];
                    for (int k = 0; k < 4 && at + k < data.size(); ++k) data[at + k] = m[k];
                    break;
                }
                case 4: data.insert(at, std::string(1 + rng() % 64, static_cast<char>(rng()))); break;
                default: data.erase(at, 1 + rng() % 64); break;
            }
        }
        ::ftruncate(fd, 0);
        ::pwrite(fd, data.data(), data.size(), 0);
        ++runs;
        auto archive = zip::Archive::read(fd);
        if (!archive) continue;
        ++opened;
        for (const auto& entry : archive->entries()) {
            auto reader = archive->open(entry);
            if (!reader) continue;
            // Bounded: a forged size cannot keep one run going for long.
            std::uint64_t total = 0;
            for (;;) {
                auto n = (*reader)->read(buf.data(), buf.size());
                if (!n || *n == 0 || (total += *n) > (64u << 20)) {
                    if (n && *n == 0) ++entries_ok;
                    break;
                }
            }
        }
    }
    std::printf("%lu runs, %lu archives read, %lu entries read whole, no crash\n", runs, opened, entries_ok);
    return 0;
}
