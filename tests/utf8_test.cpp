/*
 * Checks utf8::is_valid against a fixed table of valid and invalid byte sequences and against
 * utf8::is_valid_bytewise, which serves as the reference answer. The table is placed at many
 * offsets, random text is mutated, and texts of several megabytes are built with sequences set on
 * possible cut points, so each path through is_valid meets both ends of a sequence.
 */
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "thelib/text/utf8.h"

namespace utf8 = project::thelib::utf8;

namespace {

struct Case {
    const char* name;
    std::string bytes;
    bool valid;
};

// Covers overlong forms, surrogates, values past U+10FFFF, cut-off sequences and bad lead bytes.
// An embedded NUL counts as valid.
const Case kCases[] = {
    {"empty", "", true},
    {"ascii", "plain text", true},
    {"two bytes", "caf\xC3\xA9", true},
    {"three bytes", "\xE2\x82\xAC", true},
    {"four bytes", "\xF0\x9F\x98\x80", true},
    {"highest", "\xF4\x8F\xBF\xBF", true},
    {"lone continuation", "a\x80", false},
    {"two continuations", "\xC3\xA9\xA9", false},
    {"overlong two", "\xC0\xAF", false},
    {"overlong C1", "\xC1\xBF", false},
    {"overlong three", "\xE0\x9F\xBF", false},
    {"overlong four", "\xF0\x8F\xBF\xBF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"F5 lead", "\xF5\x80\x80\x80", false},
    {"FF", "\xFF", false},
    {"cut two", "\xC3", false},
    {"cut three", "\xE2\x82", false},
    {"cut four", "\xF0\x9F\x98", false},
    {"lead then ASCII", "\xE2" "a\xAC", false},
    {"NUL inside", std::string("a\0b", 3), true},
};

}  // namespace

TEST(Utf8Valid, KnownSequencesAtEveryOffset) {
    // Each case at every offset of a block and across the 32 and 128 byte edges.
    for (const auto& c : kCases) {
        // Zero to 139 leading bytes move the sequence past the 32 and 128 byte edges. The pad % 3
        // trailing bytes keep a cut-off sequence from always ending the text, and it must still be
        // refused.
        for (std::size_t pad = 0; pad < 140; ++pad) {
            std::string text(pad, 'x');
            text.append(c.bytes).append(pad % 3, 'y');
            EXPECT_EQ(utf8::is_valid(text), c.valid) << c.name << " after " << pad;
            EXPECT_EQ(utf8::is_valid_bytewise(text), c.valid) << c.name << " after " << pad;
        }
    }
}

TEST(Utf8Valid, AgreesWithTheBytewiseCheckOnMutatedText) {
    const std::string base =
        "Grüße aus München — naïve café, 東京, \xF0\x9F\x98\x80 and plain words to fill a few blocks. ";
    // The fixed seed keeps every run's texts the same, so a failure can be repeated.
    std::mt19937 rnd(11);
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text.clear();
        const std::size_t len = rnd() % 400;
        while (text.size() < len) text += base.substr(rnd() % base.size(), rnd() % 60);
        const int edits = static_cast<int>(rnd() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) text[rnd() % text.size()] = static_cast<char>(rnd() % 256);
        // One text in four is cut short, often inside a character.
        if (rnd() % 4 == 0 && !text.empty()) text.resize(rnd() % text.size());
        ASSERT_EQ(utf8::is_valid(text), utf8::is_valid_bytewise(text)) << testing::PrintToString(text);
    }
}

TEST(Utf8Valid, LongTextsCheckedInPiecesGiveTheWholeAnswer) {
    // Long enough to be checked in pieces; sequences placed across every
    // place the text may be cut at for two to eight pieces.
    const std::size_t size = (8u << 20) + 1000;
    std::string plain(size, 'a');
    std::set<std::size_t> cuts;
    for (std::size_t p = 2; p <= 8; ++p)
        for (std::size_t k = 1; k < p; ++k) cuts.insert(size / p * k);
    struct Variant {
        const char* name;
        std::string bytes;
        std::size_t before;  // bytes of it before the cut
    };
    const Variant variants[] = {
        {"emoji across", "\xF0\x9F\x98\x80", 2},
        {"emoji ending at", "\xF0\x9F\x98\x80", 4},
        {"two bytes across", "\xC3\xA9", 1},
        {"cut off", "\xE6\x9D", 2},
        {"stray continuations", "\x80\x80\x80\x80\x80", 2},
        {"lone lead at", "\xE6", 0},
    };
    for (const std::size_t cut : cuts) {
        for (const auto& v : variants) {
            std::string text = plain;
            // The start is shifted back by `before`, so that many bytes of the variant fall before
            // the cut. With before 0 the lone lead byte sits exactly on it.
            text.replace(cut - v.before, v.bytes.size(), v.bytes);
            EXPECT_EQ(utf8::is_valid(text), utf8::is_valid_bytewise(text)) << v.name << " at " << cut;
        }
    }
    EXPECT_TRUE(utf8::is_valid(plain));
    std::string last = plain;
    // A lead byte as the very last byte has no continuation, so only the end of the text can
    // reveal the error.
    last.back() = '\xC3';
    EXPECT_FALSE(utf8::is_valid(last));
}
