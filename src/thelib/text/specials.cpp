/*
 * Finds the first byte at or after p that ends a plain JSON string run, comparing sixteen or
 * thirty-two bytes per step and finishing the tail one byte at a time. The kControls flag adds
 * bytes below 0x20 to quote and backslash, and next takes the AVX2 path only for ranges of at
 * least 64 bytes when AVX2 is available.
 */
#include "thelib/text/specials.h"

#include "thelib/text/utf8_blocks.h"

namespace project::thelib::specials {

namespace {

template <bool kControls>
bool special(char c) {
    return c == '"' || c == '\\' || (kControls && static_cast<unsigned char>(c) < 0x20);
}

// Sixteen bytes at a time: short strings, and processors without AVX2.
template <bool kControls>
const char* narrow(const char* p, const char* end) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), high = _mm_set1_epi8(static_cast<char>(0xE0));
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
        // A byte is below 0x20 exactly when its top three bits are clear: 0x1F & 0xE0 is 0 but
        // 0x20 & 0xE0 is 0x20, so comparing the masked byte with zero flags controls.
        if constexpr (kControls) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_and_si128(x, high), _mm_setzero_si128()));
        const int m = _mm_movemask_epi8(hit);
        // Bit i of the movemask is byte i's hit, so the lowest set bit is the first special byte;
        // m = 0b1000 gives p + 3.
        if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
    while (p != end && !special<kControls>(*p)) ++p;
    return p;
}

#pragma GCC push_options
#pragma GCC target("avx2")
template <bool kControls>
const char* wide(const char* p, const char* end) {
    while (end - p >= 32) {
        const std::uint32_t m = mask<kControls>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        if (m != 0) return p + __builtin_ctz(m);
        p += 32;
    }
    return narrow<kControls>(p, end);
}
#pragma GCC pop_options

template <bool kControls>
const char* next(const char* p, const char* end) {
    // Runs shorter than a block never reach the wide loop.
    return end - p >= 64 && utf8::blocks::available() ? wide<kControls>(p, end) : narrow<kControls>(p, end);
}

}  // namespace

const char* quote_or_backslash(const char* p, const char* end) { return next<false>(p, end); }

const char* escaped(const char* p, const char* end) { return next<true>(p, end); }

}  // namespace project::thelib::specials
