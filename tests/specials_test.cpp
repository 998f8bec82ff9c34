// The scanner for the bytes that end a plain run of a JSON string agrees with
// a plain loop wherever the byte stands around its blocks' edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "thelib/text/specials.h"
#include "thelib/text/utf8_blocks.h"

namespace specials = project::thelib::specials;

namespace {

// Reference scanner: returns the first quote or backslash, and with controls also the first byte
// below 0x20, or end if there is none.
const char* plain(const char* p, const char* end, bool controls) {
    for (; p != end; ++p)
        if (*p == '"' || *p == '\\' || (controls && static_cast<unsigned char>(*p) < 0x20)) break;
    return p;
}

// The block's masks, both sets.
__attribute__((target("avx2"))) std::pair<std::uint32_t, std::uint32_t> masks(const char* block) {
    // The block is loaded unaligned. mask<false> marks only quotes and backslashes, while
    // mask<true> also marks control bytes, one bit per byte position.
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    return {specials::mask<false>(x), specials::mask<true>(x)};
}

}  // namespace

TEST(Specials, AgreeWithAPlainLoopAtEveryOffsetAroundTheBlocks) {
    // Specials, and bytes next to them that must pass.
    const unsigned char bytes[] = {'"', '\\', 0x00, 0x0A, 0x1F, 0x20, 0x21, 0x5B, 0x5D, 0x7F, 0x80, 0xA2, 0xDC, 0xE0, 0xFF};
    // The two fills are an ASCII letter and 0xC3, a byte with the high bit set. 0xC3 is negative
    // as a signed char, yet it must never end a run.
    for (const char fill : {'a', static_cast<char>(0xC3)}) {
        // Sizes up to 130 and start shifts of 0 to 2 bytes place each byte before, on and after
        // the 32-byte block edges and in the tail. They also misalign the start.
        for (std::size_t size = 0; size <= 130; ++size) {
            for (std::size_t shift = 0; shift < 3; ++shift) {
                std::string buffer(shift + size, fill);
                const char* begin = buffer.data() + shift;
                const char* end = begin + size;
                // With only fill bytes present, the scanner must reach end.
                ASSERT_EQ(specials::escaped(begin, end), end);
                for (std::size_t at = 0; at < size; ++at) {
                    for (const unsigned char b : bytes) {
                        buffer[shift + at] = static_cast<char>(b);
                        // A quote five bytes later checks that the first special is reported, not
                        // a later one.
                        if (at + 5 < size) buffer[shift + at + 5] = '"';  // a later one never wins
                        for (const bool controls : {false, true}) {
                            const char* got = controls ? specials::escaped(begin, end) : specials::quote_or_backslash(begin, end);
                            ASSERT_EQ(got - begin, plain(begin, end, controls) - begin)
                                << "size " << size << " at " << at << " byte " << int(b) << " controls " << controls;
                        }
                        // The buffer is restored, so the next byte is tested against an all-fill
                        // buffer.
                        buffer[shift + at] = fill;
                        if (at + 5 < size) buffer[shift + at + 5] = fill;
                    }
                }
            }
        }
    }
}

// Every byte value is tried at every position in a 32-byte block. The mask bit for that position
// is set exactly when the byte ends a run, e.g. 0x1F at position 3 gives 0 in the plain mask and
// 1u << 3 in the JSON one.
TEST(Specials, BlockMaskMarksEveryByteThatEndsARun) {
    // The mask helpers use AVX2, so the test is skipped on processors without it.
    if (!project::thelib::utf8::blocks::available()) GTEST_SKIP() << "no AVX2";
    for (unsigned b = 0; b < 256; ++b) {
        for (std::size_t at = 0; at < 32; ++at) {
            std::string block(32, 'x');
            block[at] = static_cast<char>(b);
            const auto [plain_mask, json_mask] = masks(block.data());
            const bool quote_or_backslash = b == '"' || b == '\\';
            EXPECT_EQ(plain_mask, quote_or_backslash ? 1u << at : 0u) << b << " at " << at;
            EXPECT_EQ(json_mask, quote_or_backslash || b < 0x20 ? 1u << at : 0u) << b << " at " << at;
        }
    }
}
