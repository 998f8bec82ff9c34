/*
 * Checks the PNG row unfiltering routines against `reference`, a byte-at-a-time rendering of the
 * five filters. Each test decodes a copy of the input with `reference` and compares it with what
 * `unfilter_row` or `unfilter_rows` does in place. The cases cover pixel sizes, widths, rows that
 * end inside a pixel, and runs of rows where each row is predicted from the decoded row before it.
 * Unknown filter types must be refused without touching the row, and the `paeth` and big-endian
 * helpers are checked on their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "thelib/image/png_bytes.h"
#include "thelib/image/png_unfilter.h"

namespace {

namespace image = project::thelib::image;

// The filters as the PNG format defines them, one byte at a time.
void reference(int type, std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& prev, std::size_t bpp) {
    // Since the row is decoded in place, `a` reads a byte already decoded `bpp` earlier; before
    // the first whole pixel `a` and `c` are zero.
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int predicted = 0;
        if (type == 1) predicted = a;
        if (type == 2) predicted = b;
        // The sum is taken in `int`, so 255 and 255 average to 255 instead of wrapping.
        if (type == 3) predicted = (a + b) / 2;
        if (type == 4) {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Ties go to `a`, then `b`, then `c`.
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        // The cast wraps the sum modulo 256, e.g. 200 + 100 gives 44.
        row[i] = std::uint8_t(row[i] + predicted);
    }
}

// Random bytes, and runs of extremes and equal neighbours where the
// predictors tie or their sums overflow a byte.
std::vector<std::uint8_t> bytes(std::size_t n, std::mt19937& rng, int kind) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t r = std::uint8_t(rng());
        switch (kind) {
            case 0: v[i] = r; break;
            // Kind 1 gives only 0 and 255, so sums overflow a byte; kind 2 gives 126 to 128, so
            // neighbours are often equal and Paeth's distances tie.
            case 1: v[i] = r & 1 ? 255 : 0; break;
            default: v[i] = std::uint8_t(r % 3 + 126); break;
        }
    }
    return v;
}

TEST(PngUnfilter, EveryFilterAndPixelSizeMatchesTheDefinition) {
    std::mt19937 rng(7);
    for (const std::size_t bpp : {1, 2, 3, 4, 6, 8})
        for (const std::size_t width : {1, 2, 3, 5, 7, 17, 33, 1001})
            for (int type = 0; type <= 4; ++type)
                for (int kind = 0; kind < 3; ++kind) {
                    // Rows here are whole pixels; rows that end inside a pixel are covered by the
                    // next test.
                    const std::size_t len = width * bpp;
                    const auto prev = bytes(len, rng, kind);
                    auto row = bytes(len, rng, kind);
                    auto expected = row;
                    reference(type, expected, prev, bpp);
                    // `prev` is the decoded row above; type 0 must leave the row as it is.
                    ASSERT_TRUE(image::unfilter_row(std::uint8_t(type), row.data(), prev.data(), len, bpp));
                    ASSERT_EQ(row, expected) << "type " << type << ", " << bpp << " bytes a pixel, width " << width
                                             << ", kind " << kind;
                }
}

TEST(PngUnfilter, RowsThatEndInPartOfAPixelAndOtherPixelSizes) {
    std::mt19937 rng(11);
    // {bytes a pixel, row length}
    const std::pair<std::size_t, std::size_t> cases[] = {{3, 7}, {4, 2}, {8, 13}, {5, 26}, {16, 48}, {2, 1}};
    for (const auto& [bpp, len] : cases)
        for (int type = 1; type <= 4; ++type) {
            const auto prev = bytes(len, rng, 0);
            auto row = bytes(len, rng, 0);
            auto expected = row;
            reference(type, expected, prev, bpp);
            ASSERT_TRUE(image::unfilter_row(std::uint8_t(type), row.data(), prev.data(), len, bpp));
            EXPECT_EQ(row, expected) << "type " << type << ", " << bpp << " bytes a pixel, length " << len;
        }
}

// Images of rows with the given filter types, unfiltered at once and by the definition row by row.
TEST(PngUnfilter, RunsOfRowsMatchTheDefinition) {
    std::mt19937 rng(5);
    const std::vector<std::vector<int>> runs = {
        {4, 4, 4, 4, 4}, {1, 3, 4, 1, 1, 3, 3, 4}, {4, 0, 4, 2, 4}, {2, 4, 1}, {3}, {0, 0, 1}, {4, 1, 4, 3, 4, 2, 2, 1, 3, 0},
    };
    for (const std::size_t bpp : {1, 2, 3, 4, 6, 8, 5})
        for (const std::size_t width : {1, 2, 9, 257})
            for (const auto& types : runs) {
                // Each row is preceded by its filter type byte, so `stride` is one more than
                // `len`; `expected` keeps those bytes unchanged.
                const std::size_t len = width * bpp, stride = len + 1;
                std::vector<std::uint8_t> rows(types.size() * stride), expected;
                // `prev` stands above the first row; `above` then follows the last decoded row, as
                // `unfilter_rows` must chain them.
                std::vector<std::uint8_t> prev = bytes(len, rng, 0), above = prev;
                for (std::size_t k = 0; k < types.size(); ++k) {
                    auto row = bytes(len, rng, int(k % 3));
                    rows[k * stride] = std::uint8_t(types[k]);
                    std::copy(row.begin(), row.end(), rows.begin() + std::ptrdiff_t(k * stride + 1));
                    reference(types[k], row, above, bpp);
                    expected.push_back(std::uint8_t(types[k]));
                    expected.insert(expected.end(), row.begin(), row.end());
                    above = row;
                }
                ASSERT_TRUE(image::unfilter_rows(rows.data(), stride, types.size(), prev.data(), len, bpp));
                ASSERT_EQ(rows, expected) << bpp << " bytes a pixel, width " << width << ", first type " << types[0];
            }
}

TEST(PngUnfilter, AnUnknownFilterTypeIsRefused) {
    // A refused row must stay all 9s.
    std::vector<std::uint8_t> row(12, 9), prev(12, 3);
    for (const int type : {5, 255}) EXPECT_FALSE(image::unfilter_row(std::uint8_t(type), row.data(), prev.data(), 12, 3));
    EXPECT_EQ(row, std::vector<std::uint8_t>(12, 9));
    // In a run: the rows before it are done, none after it.
    std::vector<std::uint8_t> rows = {2, 1, 1, 4, 2, 2, 7, 3, 3, 1, 5, 5};
    EXPECT_FALSE(image::unfilter_rows(rows.data(), 3, 4, prev.data(), 2, 1));
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{2, 4, 4, 4, 6, 8, 7, 3, 3, 1, 5, 5}));
}

// The grid steps by 5, 3 and 7 to keep the loop short while still reaching ties and wide gaps.
TEST(PngBytes, PaethAndBigEndianNumbers) {
    for (int a = 0; a < 256; a += 5)
        for (int b = 0; b < 256; b += 3)
            for (int c = 0; c < 256; c += 7) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                const int expected = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                ASSERT_EQ(image::png_bytes::paeth(a, b, c), expected) << a << " " << b << " " << c;
            }
    // Big-endian: the first byte is most significant, and `load_be16` reads only the first two
    // bytes.
    const unsigned char four[4] = {0x89, 0x50, 0x4e, 0x47};
    EXPECT_EQ(image::png_bytes::load_be32(four), 0x89504e47u);
    EXPECT_EQ(image::png_bytes::load_be16(four), 0x8950u);
    unsigned char out[4] = {};
    image::png_bytes::store_be32(out, 0xfedcba98u);
    EXPECT_EQ(image::png_bytes::load_be32(out), 0xfedcba98u);
    std::string s = "x";
    // The four bytes are appended most significant first, so 0x41 to 0x44 read as "ABCD".
    image::png_bytes::append_be32(s, 0x41424344u);
    EXPECT_EQ(s, "xABCD");
}

}  // namespace
