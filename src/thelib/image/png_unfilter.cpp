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

// One pixel of a row of filter T from its left (a), upper (b) and upper left
// (c) neighbours and its filtered bytes x; 16 bits a byte, the high bytes
// zero. Byte-wise additions keep the sums modulo 256 and the high bytes zero.
template <unsigned T>
[[gnu::always_inline]] inline __m128i unfiltered(__m128i a, __m128i b, __m128i c, __m128i x) {
    if constexpr (T == 1) return _mm_add_epi8(x, a);
    if constexpr (T == 3) return _mm_add_epi8(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1));
    if constexpr (T == 4) {
        // What does not depend on the left pixel is ready before it.
        const __m128i bc = _mm_sub_epi16(b, c), pa = abs16(bc);
        const __m128i xb = _mm_add_epi8(x, b), xc = _mm_add_epi8(x, c), xa = _mm_add_epi8(x, a);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pb = abs16(ac), pc = abs16(_mm_add_epi16(ac, bc));
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i b_or_c = _mm_xor_si128(xb, _mm_and_si128(_mm_xor_si128(xb, xc), _mm_cmpgt_epi16(pb, pc)));
        return _mm_xor_si128(xa, _mm_and_si128(_mm_xor_si128(xa, b_or_c), not_a));
    }
}

// A row of filter T (sub, average or Paeth); the pixels left of the first
// count as zeros, which gives the first pixel's own rules. Returns the bytes
// done: a trailing part of a pixel is left to the caller.
template <std::size_t N, unsigned T>
std::size_t unfilter_one(std::uint8_t* row, const std::uint8_t* prev, std::size_t len) {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + N <= len; i += N) {
        const __m128i b = T == 1 ? c : widen(load_pixel<N>(prev + i));
        a = unfiltered<T>(a, b, c, widen(load_pixel<N>(row + i)));
        c = b;
        store_pixel<N>(row + i, _mm_packus_epi16(a, a));
    }
    return i;
}

// Two rows, the second (filter T1) below the first (filter T0), one pixel
// behind it: each pixel waits on its left neighbour, so two rows at once keep
// the core twice as busy. The second row's upper neighbours are the first
// row's pixels just made. Both rows hold whole pixels only.
template <std::size_t N, unsigned T0, unsigned T1>
void unfilter_two(std::uint8_t* row0, const std::uint8_t* prev0, std::uint8_t* row1, std::size_t len) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, c0 = zero, a1 = zero, c1 = zero;
    auto first = [&](std::size_t i) {
        const __m128i b0 = T0 == 1 ? zero : widen(load_pixel<N>(prev0 + i));
        a0 = unfiltered<T0>(a0, b0, c0, widen(load_pixel<N>(row0 + i)));
        c0 = b0;
        store_pixel<N>(row0 + i, _mm_packus_epi16(a0, a0));
    };
    auto second = [&](std::size_t i, __m128i b1) {
        a1 = unfiltered<T1>(a1, b1, c1, widen(load_pixel<N>(row1 + i)));
        c1 = b1;
        store_pixel<N>(row1 + i, _mm_packus_epi16(a1, a1));
    };
    first(0);
    for (std::size_t i = N; i < len; i += N) {
        const __m128i above = a0;
        first(i);
        second(i - N, above);
    }
    second(len - N, a0);
}

template <std::size_t N, unsigned T0>
void unfilter_two_rows(std::uint8_t* row0, const std::uint8_t* prev0, std::uint8_t* row1, unsigned t1,
                       std::size_t len) {
    switch (t1) {
        case 1: return unfilter_two<N, T0, 1>(row0, prev0, row1, len);
        case 3: return unfilter_two<N, T0, 3>(row0, prev0, row1, len);
        default: return unfilter_two<N, T0, 4>(row0, prev0, row1, len);
    }
}

template <std::size_t N>
void unfilter_pair(std::uint8_t* row0, const std::uint8_t* prev0, unsigned t0, std::uint8_t* row1, unsigned t1,
                   std::size_t len) {
    switch (t0) {
        case 1: return unfilter_two_rows<N, 1>(row0, prev0, row1, t1, len);
        case 3: return unfilter_two_rows<N, 3>(row0, prev0, row1, t1, len);
        default: return unfilter_two_rows<N, 4>(row0, prev0, row1, t1, len);
    }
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
        case 1: return unfilter_one<N, 1>(row, prev, len);
        case 3: return unfilter_one<N, 3>(row, prev, len);
        default: return unfilter_one<N, 4>(row, prev, len);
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

bool unfilter_rows(std::uint8_t* rows, std::size_t stride, std::size_t count, const std::uint8_t* prev,
                   std::size_t len, std::size_t bpp) {
    const bool pairs = len >= bpp && len % bpp == 0 && (bpp <= 4 || bpp == 6 || bpp == 8);
    auto left_dependent = [](std::uint8_t type) { return type == 1 || type == 3 || type == 4; };
    for (std::size_t k = 0; k < count; ++k) {
        std::uint8_t* row = rows + k * stride;
        std::uint8_t* below = row + stride;
        if (pairs && k + 1 < count && left_dependent(row[0]) && left_dependent(below[0])) {
            switch (bpp) {
                case 1: unfilter_pair<1>(row + 1, prev, row[0], below + 1, below[0], len); break;
                case 2: unfilter_pair<2>(row + 1, prev, row[0], below + 1, below[0], len); break;
                case 3: unfilter_pair<3>(row + 1, prev, row[0], below + 1, below[0], len); break;
                case 4: unfilter_pair<4>(row + 1, prev, row[0], below + 1, below[0], len); break;
                case 6: unfilter_pair<6>(row + 1, prev, row[0], below + 1, below[0], len); break;
                default: unfilter_pair<8>(row + 1, prev, row[0], below + 1, below[0], len); break;
            }
            prev = below + 1;
            ++k;
            continue;
        }
        if (!unfilter_row(row[0], row + 1, prev, len, bpp)) return false;
        prev = row + 1;
    }
    return true;
}

}  // namespace project::thelib::image
