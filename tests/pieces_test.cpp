// Long texts cut into pieces: the pieces cover the text exactly, start where
// the caller's rule lets them, and a search over them finds the first hit.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "thelib/text/pieces.h"

namespace pieces = project::thelib::pieces;

namespace {

// Characters of one to four bytes in turn.
std::string mixed_text(std::size_t size) {
    const std::string chars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += chars[(i * 7 + i / 3) % 4];
    return text;
}

}  // namespace

TEST(Pieces, CutsCoverTheTextAndStartOnCharacters) {
    const std::string text = mixed_text(pieces::kLong + 12345);
    struct Case {
        std::size_t begin, end;
    } cases[] = {{0, text.size()}, {777, text.size()}, {1, 3 * pieces::kMinPiece + 5}, {0, 100}, {5, 5}};
    for (const auto& c : cases) {
        const auto starts = pieces::cut_at_chars(text, c.begin, c.end);
        ASSERT_GE(starts.size(), 2u);
        EXPECT_EQ(starts.front(), c.begin);
        EXPECT_EQ(starts.back(), c.end);
        EXPECT_EQ(starts.size() - 1, c.end - c.begin >= 2 * pieces::kMinPiece ? pieces::count_for(c.end - c.begin) : 1u)
            << c.begin << ".." << c.end;
        for (std::size_t k = 1; k + 1 < starts.size(); ++k) {
            EXPECT_LT(starts[k - 1], starts[k]);
            EXPECT_TRUE(pieces::char_start(text, starts[k])) << "piece " << k << " at " << starts[k];
        }
        // Every byte is visited by exactly one piece.
        std::vector<std::atomic<int>> seen(c.end - c.begin);
        pieces::run(starts, [&](std::size_t, std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) seen[i - c.begin]++;
        });
        for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    }
}

// A cut with no place to start within reach is left out; the rest stay.
TEST(Pieces, CutsWithNowhereToStartAreLeftOut) {
    const std::size_t size = 8 * pieces::kMinPiece;
    EXPECT_EQ(pieces::cut(0, size, 8, [](std::size_t) { return false; }), (std::vector<std::size_t>{0, size}));
    // Only the second half may start pieces: the cuts before it find none.
    const auto starts = pieces::cut(0, size, 8, [&](std::size_t at) { return at >= size / 2; });
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, size / 2, 5 * size / 8, 6 * size / 8, 7 * size / 8, size}));
}

TEST(Pieces, FirstHitIsTheFirstWhereverItStands) {
    const std::size_t size = 6 * pieces::kMinPiece + 99;
    std::string text(size, 'w');
    const auto find = [&](std::size_t from, std::size_t to) {
        const std::size_t at = text.find('#', from);
        return at < to ? at : to;
    };
    const std::size_t k = pieces::kMinPiece;
    for (const std::size_t at : {std::size_t{0}, k - 1, k, k + 1, 2 * k - 1, 2 * k, 5 * k + 3, size - 1}) {
        text[at] = '#';
        if (at + 1 < size) text[size - 1] = '#';  // a later hit never wins
        EXPECT_EQ(pieces::first_hit(0, size, find), at);
        EXPECT_EQ(pieces::first_hit(at / 2, size, find), at);
        text.assign(size, 'w');
    }
    EXPECT_EQ(pieces::first_hit(0, size, find), size);
    EXPECT_EQ(pieces::first_hit(0, 0, find), 0u);
}
