#pragma once
// The bytes that end a plain run inside a JSON string: '"' and '\\', and the
// control characters where the caller needs them. One scanner for every
// reader and writer of JSON strings.
#include <immintrin.h>

#include <cstdint>

namespace project::thelib::specials {

// Where the next '"' or '\\' is at or after p; end when none.
const char* quote_or_backslash(const char* p, const char* end);
// The same or a control character (below 0x20): the bytes that a JSON
// string escapes. Other bytes, non-ASCII ones included, pass.
const char* escaped(const char* p, const char* end);

// The same for callers that read thirty-two bytes at a time themselves:
// bit i set where byte i is one.
#pragma GCC push_options
#pragma GCC target("avx2")
template <bool kControls>
inline std::uint32_t mask(__m256i x) {
    __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')));
    if constexpr (kControls)
        hit = _mm256_or_si256(
            hit, _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xE0))), _mm256_setzero_si256()));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}
#pragma GCC pop_options

}  // namespace project::thelib::specials
