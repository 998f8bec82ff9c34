/*
 * Answers whether a byte string is well-formed UTF-8, and repairs it when it is not. seq_len is
 * the scalar rule for one sequence. valid_bytewise walks the text with it and skips ASCII sixteen
 * bytes at a time with SSE2. wide::valid instead feeds 32-byte AVX2 blocks to blocks::Scan and is
 * chosen at run time when the processor has AVX2. Long texts are checked piece by piece through
 * pieces::run, and lossy reuses seq_len to copy valid sequences and replace the rest.
 */
#include "thelib/text/utf8.h"

#include <immintrin.h>

#include <atomic>

#include "thelib/text/pieces.h"
#include "thelib/text/utf8_blocks.h"

namespace project::thelib::utf8 {

namespace {
// Length of the valid sequence at s[i], or 0.
std::size_t seq_len(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    // lo and hi bound only the second byte: E0 needs A0..BF (no overlong form), ED needs 80..9F
    // (no surrogates), F0 needs 90..BF (no overlong form) and F4 needs 80..8F (nothing past
    // U+10FFFF). C0, C1, F5..FF and lone continuation bytes fall through to the final return 0.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    // This is checked before any continuation byte is read, so a sequence cut off by the end of
    // the text counts as invalid instead of being read past the end.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// Sequence by sequence, plain ASCII sixteen bytes at a time.
bool valid_bytewise(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        while (i + 16 <= s.size()) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
            const int high = _mm_movemask_epi8(x);
            if (high != 0) {
                // The mask has one bit per byte whose top bit is set, and the trailing-zero count
                // is the first such offset. For example, a mask of 0b100000 moves i forward by 5,
                // onto the first non-ASCII byte.
                i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
                break;
            }
            i += 16;
        }
        if (i >= s.size()) break;
        std::size_t n = seq_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
using blocks::Scan;

bool valid(std::string_view s) {
    Scan scan;
    scan.start();
    const char* p = s.data();
    const char* const end = p + s.size();
    for (; end - p >= 128; p += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) == 0) {
            // Only d is passed because ascii() keeps just its argument as the previous block and
            // folds any open sequence into the errors. That is all that the three ASCII blocks
            // before d would have added.
            scan.ascii(d);
            continue;
        }
        scan.block(a);
        scan.block(b);
        scan.block(c);
        scan.block(d);
        // Errors only accumulate, so the check can stop at the first chunk that has any.
        if (!scan.clean()) return false;
    }
    // Leftover whole blocks skip the early exit; finish() still reports their errors.
    for (; end - p >= 32; p += 32) scan.block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    // The rest padded with NULs, which end any sequence left open.
    alignas(32) char tail[32] = {};
    for (std::size_t i = 0; p + i < end; ++i) tail[i] = p[i];
    scan.block(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    return scan.finish();
}
}  // namespace wide
#pragma GCC pop_options

}  // namespace

namespace {

bool valid_one(std::string_view s) { return blocks::available() ? wide::valid(s) : valid_bytewise(s); }

// A piece starts at a byte that begins a sequence, so the pieces are all
// valid exactly when the whole text is.
bool valid_in_pieces(std::string_view s) {
    std::atomic<bool> valid{true};
    pieces::run(pieces::cut_at_chars(s, 0, s.size()), [&](std::size_t, std::size_t begin, std::size_t end) {
        // Once one piece has failed, later pieces skip their check. Relaxed ordering is enough
        // because only the flag's final value is read.
        if (valid.load(std::memory_order_relaxed) && !valid_one(s.substr(begin, end - begin)))
            valid.store(false, std::memory_order_relaxed);
    });
    return valid.load();
}

}  // namespace

bool is_valid(std::string_view s) { return pieces::is_long(s.size()) ? valid_in_pieces(s) : valid_one(s); }

bool is_valid_bytewise(std::string_view s) { return valid_bytewise(s); }

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = seq_len(s, i);
        if (n == 0) {
            // These are the UTF-8 bytes of U+FFFD. Only one byte is consumed per failure, so E2 82
            // 41 becomes two replacement characters followed by A.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace project::thelib::utf8
