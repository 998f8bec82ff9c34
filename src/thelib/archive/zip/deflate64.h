#pragma once
// Deflate64 ("enhanced deflate"): Deflate with a 64 KiB window, length code
// 285 carrying 16 extra bits, and distance codes 30 and 31.
#include <cstdint>
#include <functional>
#include <string_view>

#include "thelib/base/result.h"

namespace project::thelib::zip {

class Deflate64 {
public:
    // Pulls compressed bytes; an empty view means the input is exhausted.
    using Source = std::function<Result<std::string_view>()>;
    explicit Deflate64(Source source);
    ~Deflate64();
    Deflate64(const Deflate64&) = delete;
    Deflate64& operator=(const Deflate64&) = delete;
    // Up to `size` bytes of output; 0 once the last block has ended.
    Result<std::size_t> read(char* out, std::size_t size);

private:
    struct State;
    State* s_;
};

}  // namespace project::thelib::zip
