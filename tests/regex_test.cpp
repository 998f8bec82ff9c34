#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "thelib/text/regex.h"

using project::thelib::regex::Regex;

namespace {

std::vector<std::string> find_all(const std::string& pattern, const std::string& text) {
    auto re = Regex::compile(pattern);
    EXPECT_TRUE(re) << pattern << ": " << (re ? "" : re.error());
    if (!re) return {};
    auto spans = re->find_all(text);
    EXPECT_TRUE(spans) << (spans ? "" : spans.error());
    std::vector<std::string> out;
    if (spans)
        for (auto s : *spans) out.push_back(text.substr(s.start, s.end - s.start));
    return out;
}

struct FindCase {
    std::string pattern, text;
    std::vector<std::string> expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.pattern << " on " << c.text; }

class FindAll : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindAll, Matches) {
    const auto& c = GetParam();
    EXPECT_EQ(find_all(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindAll,
    ::testing::Values(
        // An empty match right after the previous match is skipped.
        FindCase{"a*", "baa", {"", "aa"}},
        FindCase{"a*", "", {""}},
        FindCase{"a*?", "aa", {"", "", ""}},
        FindCase{"", "é€", {"", "", ""}},  // empty matches fall on character boundaries
        FindCase{"x", "abc", {}},
        // Unicode classes and boundaries.
        FindCase{"\\w+", "héllo wörld_1 ٣", {"héllo", "wörld_1", "٣"}},
        FindCase{"\\d", "1٣۵", {"1", "٣", "۵"}},
        FindCase{"\\s+", "a\u00a0\u2003b", {"\u00a0\u2003"}},
        FindCase{"\\bé\\w*", "été ébène", {"été", "ébène"}},
        FindCase{"(?i)straße", "STRASSE Straße STRAẞE", {"Straße", "STRAẞE"}},
        // Leftmost-first alternation; "$" only at the very end.
        FindCase{"a|ab", "ab", {"a"}},
        FindCase{"a$", "a\na", {"a"}},
        FindCase{"(?m)a$", "a\na", {"a", "a"}},
        FindCase{".", "a\nb", {"a", "b"}},
        // Bytes that are not UTF-8 never match, and the text around them still does.
        FindCase{"b+", "a\xFF" "bb\xC3", {"bb"}},
        FindCase{".", "\xE2\x82" "é\x80", {"é"}},
        FindCase{"\\w+", "caf\xC3" "e ok", {"caf", "e", "ok"}},
        FindCase{"", "a\xFF", {"", "", ""}}));

TEST(Regex, IsMatchSearchesAnywhere) {
    auto re = Regex::compile("b+");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->is_match("aabbc"), true);
    EXPECT_EQ(re->is_match("aac"), false);
    auto end = Regex::compile("a$");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->is_match("a\n"), false);
}

TEST(Regex, CapturesReportGroupsThatTookNoPart) {
    auto re = Regex::compile("(\\d+)-(\\d+)?x");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->group_count(), 3u);
    auto caps = re->captures_at("ab12-x");
    ASSERT_TRUE(caps);
    ASSERT_TRUE(caps->has_value());
    const auto& g = **caps;
    ASSERT_TRUE(g[0] && g[1]);
    EXPECT_EQ(g[0]->start, 2u);
    EXPECT_EQ(g[0]->end, 6u);
    EXPECT_EQ(g[1]->end, 4u);
    EXPECT_FALSE(g[2]);
    auto none = re->captures_at("nothing");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

struct RefusedCase {
    std::string pattern, error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.pattern; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, AtCompile) {
    auto re = Regex::compile(GetParam().pattern);
    ASSERT_FALSE(re) << GetParam().pattern;
    EXPECT_EQ(re.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(RefusedCase{"(", "missing closing parenthesis at offset 1"},
                      RefusedCase{"a{2,1}", "numbers out of order in {} quantifier at offset 5"},
                      RefusedCase{"\\C", "using \\C is disabled by the application at offset 2"},
                      RefusedCase{"(a)\\1", "back-references are not supported"},
                      RefusedCase{"(?<n>a)\\k<n>", "back-references are not supported"},
                      RefusedCase{"(a)\\g{-1}", "back-references are not supported"},
                      RefusedCase{"(?P<n>a)(?P=n)", "back-references are not supported"},
                      RefusedCase{"a(?=b)", "look-around is not supported"},
                      RefusedCase{"a(?!b)", "look-around is not supported"},
                      RefusedCase{"(?<=a)b", "look-around is not supported"},
                      RefusedCase{"(?<!a)b", "look-around is not supported"},
                      RefusedCase{"(*pla:a)", "look-around is not supported"},
                      RefusedCase{"(*negative_lookbehind:a)b", "look-around is not supported"},
                      RefusedCase{"(?(?=a)a|b)", "look-around is not supported"},
                      RefusedCase{"\\\\(?=a)", "look-around is not supported"}));

TEST(Regex, EscapedOrQuotedAssertionSyntaxIsPlainText) {
    for (const std::string p : {"\\(?=a\\)", "\\Q(?=a)\\E", "(?<name>x)"}) {
        auto re = Regex::compile(p);
        EXPECT_TRUE(re) << p << ": " << (re ? "" : re.error());
    }
    EXPECT_EQ(find_all("\\Q(?=a)\\E", "x(?=a)"), std::vector<std::string>{"(?=a)"});
}

// Runaway backtracking ends with the engine's error instead of running on.
TEST(Regex, HostilePatternsFailWithAnErrorText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(a+)+$", std::string(40, 'a') + "b"},
        {"^(\\w+\\s?)*$", "an ordinary sentence that runs on and on and on and then ends badly!"},
        {"(x+x+)+y", std::string(5000, 'x') + "z y"},
        {"(a|a)+$", std::string(40, 'a') + "b"},
        {"(.*a){12}$", std::string(60, 'a') + "b"},
    };
    for (const auto& [pattern, text] : cases) {
        auto re = Regex::compile(pattern);
        ASSERT_TRUE(re) << pattern;
        auto hit = re->is_match(text);
        ASSERT_FALSE(hit) << pattern << " answered " << (hit ? *hit : false);
        EXPECT_NE(hit.error().find("limit"), std::string::npos) << hit.error();
        auto all = re->find_all(text);
        EXPECT_FALSE(all) << pattern;
    }
}

}  // namespace

// A long text is searched in parts at once; the answer must be the one the
// plain walk gives. A pattern that opens with "(*UTF)" (a no-op here) is
// always walked in one piece, so it gives the reference.
// Texts long enough to be searched in parts from the start, with few
// matches: each part's searches stop at the next part, and the walk goes on
// from there. Marks stand at and around every place a part may start.
TEST(Regex, SparseMatchesInVeryLongTextsMatchTheWalk) {
    std::string text;
    const std::string line = "the file Grüße naïve 12 3.5 été \xE6\x9D\xB1 a x\n";
    while (text.size() < (17u << 20)) text += line;
    for (std::size_t parts = 2; parts <= 8; ++parts)
        for (std::size_t k = 1; k < parts; ++k)
            for (const std::size_t back : {0, 1, 3, 40}) {
                const std::size_t at = text.size() / parts * k - back;
                text.replace(at, 4, "MARK");
            }
    text.replace(text.size() - 6, 4, "MARK");
    const char* patterns[] = {"zq[xj]{3}v", "MARK", "MA|RK", "\\bARK\\w*|\\BARK", "(?m)MARK.{0,3}$", "(?m)^MARK", "K$|zz"};
    for (const std::string pattern : patterns) {
        auto parted = Regex::compile(pattern);
        auto walked = Regex::compile("(*UTF)" + pattern);
        ASSERT_TRUE(parted && walked) << pattern;
        auto a = parted->find_all(text);
        auto b = walked->find_all(text);
        ASSERT_TRUE(a && b) << pattern << ": " << (a ? "" : a.error()) << (b ? "" : b.error());
        ASSERT_EQ(a->size(), b->size()) << pattern;
        for (std::size_t i = 0; i < a->size(); ++i)
            ASSERT_TRUE((*a)[i].start == (*b)[i].start && (*a)[i].end == (*b)[i].end) << pattern << " match " << i;
    }
}

TEST(Regex, LongTextsSearchedInPartsMatchTheWalk) {
    std::mt19937 rnd(5);
    const char* words[] = {"the", "file", "Grüße", "naïve", "12", "3.5", "été", "\xE6\x9D\xB1\xE4\xBA\xAC", "a", "x"};
    std::string text;
    while (text.size() < (5u << 19)) {
        text += words[rnd() % 10];
        text += rnd() % 12 == 0 ? '\n' : ' ';
    }
    std::string broken = text;
    for (int i = 0; i < 50; ++i) broken[rnd() % broken.size()] = '\xFF';
    // Empty matches are kept sparse: a search from every position of a long text is slow.
    const char* patterns[] = {"\\w+", "\\s+", "\\d+|é\\w*", ".{0,100}", "(?s).{1000}", "[^\\n]*\\n?", "(?m)^\\w+", "(?m)$", "(?m)^|\\d+"};
    for (const std::string* subject : {&text, &broken}) {
        for (const std::string pattern : patterns) {
            auto parted = Regex::compile(pattern);
            auto walked = Regex::compile("(*UTF)" + pattern);
            ASSERT_TRUE(parted && walked) << pattern;
            auto a = parted->find_all(*subject);
            auto b = walked->find_all(*subject);
            ASSERT_TRUE(a && b) << pattern << ": " << (a ? "" : a.error()) << (b ? "" : b.error());
            ASSERT_EQ(a->size(), b->size()) << pattern;
            for (std::size_t i = 0; i < a->size(); ++i)
                ASSERT_TRUE((*a)[i].start == (*b)[i].start && (*a)[i].end == (*b)[i].end) << pattern << " match " << i;
        }
    }
}

// Patterns whose one match runs over a long text need a deep JIT stack: the
// search gets one that is large enough, and answers.
TEST(Regex, LongMatchesOfRepeatedGroupsAnswer) {
    std::string ab;
    for (int i = 0; i < 1'000'000; ++i) ab += "ab";
    const std::string mib = ab.substr(0, 1u << 20) + "c";
    const std::string million = ab.substr(0, 1'000'000) + "c";
    const std::string two_million = ab + "c";
    const std::vector<std::pair<std::string, const std::string*>> cases = {
        {"(?:a|b)+c", &mib},
        {"(a|b)*c", &mib},
        {"(?s)(.)*", &million},
        {"(ab)+c", &two_million},
    };
    for (const auto& [pattern, text] : cases) {
        auto re = Regex::compile(pattern);
        ASSERT_TRUE(re) << pattern;
        auto all = re->find_all(*text);
        ASSERT_TRUE(all) << pattern << ": " << all.error();
        ASSERT_EQ(all->size(), 1u) << pattern;
        EXPECT_EQ((*all)[0].start, 0u) << pattern;
        EXPECT_EQ((*all)[0].end, text->size()) << pattern;
        auto caps = re->captures_at(*text);
        ASSERT_TRUE(caps && *caps) << pattern << ": " << (caps ? "no match" : caps.error());
        EXPECT_EQ((**caps)[0]->end, text->size()) << pattern;
    }
}

// A text long enough to be searched in parts from the start, all of one
// three-byte character but for two: a part that started inside a character
// would find a match of its own there.
TEST(Regex, PartsOfALongTextStartOnCharacterBoundaries) {
    std::string text = "a";
    while (text.size() < (17u << 20)) text += "\xE2\x82\xAC";  // €
    text += "b";
    for (const std::string pattern : {"[^\xE2\x82\xAC]", "[^\xE2\x82\xAC]+"}) {
        const auto found = find_all(pattern, text);
        EXPECT_EQ(found, (std::vector<std::string>{"a", "b"})) << pattern << ": " << found.size() << " matches";
    }
}

// Starts that need more than the engine's first limit are decided by the
// walk, whose allowance of steps is the call's: parted or walked in one
// piece, a long text gives the same answer, matches or the limit's error.
// Runs of "ab" without a "c" make every start in them costly.
TEST(Regex, CostlyStartsGiveTheSameAnswerPartedOrWalked) {
    const auto text_with_runs = [](int runs) {
        std::string text;
        const std::string line = "the file 12 naïve x\n";
        std::string run;
        for (int i = 0; i < 150; ++i) run += "ab";
        for (int k = 0; text.size() < (9u << 20); ++k) {
            text += line;
            if (k % 20 == 0 && runs > 0) {
                text += run + " MARK\n";
                --runs;
            }
        }
        return text;
    };
    for (const int runs : {50, 5000}) {
        const std::string text = text_with_runs(runs);
        auto parted = Regex::compile("(?:a|b)+c|MARK");
        auto walked = Regex::compile("(*UTF)(?:a|b)+c|MARK");
        ASSERT_TRUE(parted && walked);
        auto a = parted->find_all(text);
        auto b = walked->find_all(text);
        SCOPED_TRACE(std::to_string(runs) + " runs");
        ASSERT_EQ(a.has_value(), b.has_value()) << (a ? b.error() : a.error());
        if (!a) {
            EXPECT_EQ(a.error(), "match limit exceeded");
            EXPECT_EQ(b.error(), a.error());
            EXPECT_EQ(runs, 5000);
            continue;
        }
        EXPECT_EQ(runs, 50);
        ASSERT_EQ(a->size(), static_cast<std::size_t>(runs));
        for (std::size_t i = 0; i < a->size(); ++i)
            ASSERT_TRUE((*a)[i].start == (*b)[i].start && (*a)[i].end == (*b)[i].end) << "match " << i;
    }
}
