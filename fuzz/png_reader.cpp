// libFuzzer target for the PNG optimiser's reader and the reductions behind it.
// Build and run: fuzz/run_png_reader.sh [seconds]
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "thelib/png_opt/read.h"
#include "thelib/png_opt/reduce.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace project::thelib::png_opt;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (bool fix : {true, false}) {
        auto img = read_png(bytes, fix);
        // Small images go on through the reductions, which index by what the reader built.
        if (img && std::uint64_t{img->header.width} * img->header.height <= (1u << 16)) reduce(*img);
    }
    return 0;
}
