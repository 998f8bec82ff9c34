// Sub, average and Paeth depend on the pixel to the left, so a row is worked
// one pixel at a time, with the pixel's bytes side by side in one register
// (16 bits a byte, so the predictors' sums do not overflow).
#include "thelib/image/png_unfilter.h"

#include <cstring>

#include <emmintrin.h>

#include "thelib/image/png_bytes.h"

namespace project::thelib::image {

namespace {

// A pixel's bytes in the low bytes of a number, read and written as whole
// words: bytes gathered through memory would wait on each other.
template <std::size_t N>
std::uint64_t load_bytes(const std::uint8_t* p) {
    std::uint16_t w16;
    std::uint32_t w32;
    std::uint64_t w64;
    if constexpr (N == 1) return p[0];
    if constexpr (N == 2 || N == 3) std::memcpy(&w16, p, 2);
    if constexpr (N == 2) return w16;
    if constexpr (N == 3) return w16 | std::uint64_t{p[2]} << 16;
    if constexpr (N == 4 || N == 6) std::memcpy(&w32, p, 4);
    if constexpr (N == 4) return w32;
    if constexpr (N == 6) {
        std::memcpy(&w16, p + 4, 2);
        return w32 | std::uint64_t{w16} << 32;
    }
    if constexpr (N == 8) {
        std::memcpy(&w64, p, 8);
        return w64;
    }
}

template <std::size_t N>
void store_bytes(std::uint8_t* p, std::uint64_t v) {
    const auto w16 = static_cast<std::uint16_t>(v);
    const auto w32 = static_cast<std::uint32_t>(v);
    if constexpr (N == 1) p[0] = static_cast<std::uint8_t>(v);
    if constexpr (N == 2 || N == 3) std::memcpy(p, &w16, 2);
    if constexpr (N == 3) p[2] = static_cast<std::uint8_t>(v >> 16);
    if constexpr (N == 4 || N == 6) std::memcpy(p, &w32, 4);
    if constexpr (N == 6) {
        const auto high = static_cast<std::uint16_t>(v >> 32);
        std::memcpy(p + 4, &high, 2);
    }
    if constexpr (N == 8) std::memcpy(p, &v, 8);
}

template <std::size_t N>
__m128i load_pixel(const std::uint8_t* p) {
    return _mm_cvtsi64_si128(static_cast<long long>(load_bytes<N>(p)));
}

template <std::size_t N>
void store_pixel(std::uint8_t* p, __m128i v) {
    store_bytes<N>(p, static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)));
}

__m128i widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

void unfilter_up(std::uint8_t* row, const std::uint8_t* prev, std::size_t len) {
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < len; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

// The pixels left of the first one count as zeros, which gives the first
// pixel's own rules. Returns the bytes done: a trailing part of a pixel is
// left to the caller.
template <std::size_t N>
std::size_t unfilter_sub(std::uint8_t* row, std::size_t len) {
    __m128i a = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + N <= len; i += N) {
        a = _mm_add_epi8(a, load_pixel<N>(row + i));
        store_pixel<N>(row + i, a);
    }
    return i;
}

template <std::size_t N>
std::size_t unfilter_average(std::uint8_t* row, const std::uint8_t* prev, std::size_t len) {
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + N <= len; i += N) {
        const __m128i b = widen(load_pixel<N>(prev + i)), x = widen(load_pixel<N>(row + i));
        a = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), low);
        store_pixel<N>(row + i, _mm_packus_epi16(a, a));
    }
    return i;
}

template <std::size_t N>
std::size_t unfilter_paeth(std::uint8_t* row, const std::uint8_t* prev, std::size_t len) {
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + N <= len; i += N) {
        const __m128i b = widen(load_pixel<N>(prev + i)), x = widen(load_pixel<N>(row + i));
        // What does not depend on the left pixel comes first.
        const __m128i bc = _mm_sub_epi16(b, c), pa = abs16(bc), b_xor_c = _mm_xor_si128(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pb = abs16(ac), pc = abs16(_mm_add_epi16(ac, bc));
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i b_or_c = _mm_xor_si128(b, _mm_and_si128(b_xor_c, _mm_cmpgt_epi16(pb, pc)));
        const __m128i predicted = _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, b_or_c), not_a));
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        c = b;
        store_pixel<N>(row + i, _mm_packus_epi16(a, a));
    }
    return i;
}

// The byte-at-a-time rules from byte `from` on, for what the pixel loops leave.
void unfilter_plain(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t from,
                    std::size_t len, std::size_t bpp) {
    for (std::size_t i = from; i < len; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) >> 1; break;
            default: predicted = png_bytes::paeth(a, b, c); break;
        }
        row[i] = static_cast<std::uint8_t>(row[i] + predicted);
    }
}

template <std::size_t N>
std::size_t unfilter_pixels(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t len) {
    switch (type) {
        case 1: return unfilter_sub<N>(row, len);
        case 3: return unfilter_average<N>(row, prev, len);
        default: return unfilter_paeth<N>(row, prev, len);
    }
}

}  // namespace

bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t len, std::size_t bpp) {
    if (type > 4) return false;
    if (type == 0) return true;
    if (type == 2) {
        unfilter_up(row, prev, len);
        return true;
    }
    std::size_t done = 0;
    switch (bpp) {
        case 1: done = unfilter_pixels<1>(type, row, prev, len); break;
        case 2: done = unfilter_pixels<2>(type, row, prev, len); break;
        case 3: done = unfilter_pixels<3>(type, row, prev, len); break;
        case 4: done = unfilter_pixels<4>(type, row, prev, len); break;
        case 6: done = unfilter_pixels<6>(type, row, prev, len); break;
        case 8: done = unfilter_pixels<8>(type, row, prev, len); break;
        default: break;
    }
    unfilter_plain(type, row, prev, done, len, bpp);
    return true;
}

}  // namespace project::thelib::image
