#pragma once
// UTF-8 checked thirty-two bytes at a time (AVX2), for readers that scan a
// text in blocks themselves; utf8::is_valid is the plain entry.
#include <immintrin.h>

namespace project::thelib::utf8::blocks {

// Whether this processor runs the block check.
inline bool available() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#pragma GCC push_options
#pragma GCC target("avx2")

// Blocks of thirty-two bytes, whatever they hold: each byte is classed
// through three tables of error bits, by the high and the low half of the
// byte before it and the high half of its own; bytes that must continue a
// three- or four-byte sequence are marked apart, and the two must agree.
inline constexpr char kTooShort = 1 << 0;      // a lead without its continuation
inline constexpr char kTooLong = 1 << 1;       // a continuation after ASCII
inline constexpr char kOverlong3 = 1 << 2;     // E0 80..9F
inline constexpr char kTooLarge = 1 << 3;      // F4 90.. and above
inline constexpr char kSurrogate = 1 << 4;     // ED A0..BF
inline constexpr char kOverlong2 = 1 << 5;     // C0, C1
inline constexpr char kTooLarge1000 = 1 << 6;  // F5.. 80..8F
inline constexpr char kOverlong4 = 1 << 6;     // F0 80..8F
inline constexpr char kTwoConts = static_cast<char>(1 << 7);  // a continuation after a continuation
inline constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
inline constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;

#define QM_TABLE(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

struct Scan {
    __m256i prev, error, incomplete;

    void start() { prev = error = incomplete = _mm256_setzero_si256(); }

    // The bytes n places back, across the block edge.
    template <int n>
    static __m256i back(__m256i in, __m256i before) {
        return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(before, in, 0x21), 16 - n);
    }

    void ascii(__m256i in) {
        error = _mm256_or_si256(error, incomplete);
        incomplete = _mm256_setzero_si256();
        prev = in;
    }

    void block(__m256i in) {
        if (_mm256_movemask_epi8(in) == 0) return ascii(in);
        any(in);
    }

    // The same without the branch for ASCII, for texts where it would guess wrong often.
    void any(__m256i in) {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i first_high = QM_TABLE(
            kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
            kTwoConts, kTwoConts, kTwoConts, kTwoConts,
            kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
        const __m256i first_low = QM_TABLE(
            kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
            kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
        const __m256i second_high = QM_TABLE(
            kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
            kTooShort, kTooShort, kTooShort, kTooShort);
        const __m256i prev1 = back<1>(in, prev);
        const __m256i special = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                             _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, nibble))),
            _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
        // 0x80 or more where two back leads three bytes or more, or three back leads four.
        const __m256i third = _mm256_subs_epu8(back<2>(in, prev), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(back<3>(in, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m256i must_continue =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
        error = _mm256_or_si256(error, _mm256_xor_si256(special, must_continue));
        // A block that ends inside a sequence: a lead last, a lead of three or
        // more second last, or a lead of four third last.
        const __m256i last_allowed = _mm256_setr_epi8(
            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
            -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
        incomplete = _mm256_subs_epu8(in, last_allowed);
        prev = in;
    }

    bool clean() const { return _mm256_testz_si256(error, error) != 0; }
    // After the last block: no sequence may be left open.
    bool finish() {
        ascii(_mm256_setzero_si256());
        return clean();
    }
};

#undef QM_TABLE


#pragma GCC pop_options

}  // namespace project::thelib::utf8::blocks
