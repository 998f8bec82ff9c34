// The fast JSON reader answers exactly as nlohmann's parser: the same value
// with the same number types, or the same error text.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "thelib/text/json.h"
#include "thelib/text/json_fast.h"
#include "thelib/text/pieces.h"

using Json = nlohmann::json;
namespace json = project::thelib::json;

namespace {

bool same_types(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_types(a[i], b[i])) return false;
    } else if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!same_types(it.value(), b.at(it.key()))) return false;
    }
    return true;
}

// nlohmann's answer for a text: the value, or the error without its "[json.exception…] " prefix.
void expect_as_nlohmann(const std::string& text) {
    auto ours = json::parse(text);
    try {
        Json ref = Json::parse(text);
        // nlohmann stops at a NUL byte after the value; ours refuses the text.
        if (text.find('\0') != std::string::npos) {
            ASSERT_FALSE(ours) << text;
            EXPECT_NE(ours.error().find("<U+0000>'; expected end of input"), std::string::npos) << ours.error();
            return;
        }
        ASSERT_TRUE(ours) << text << "\n" << ours.error();
        EXPECT_EQ(ours->dump(-1, ' ', false, Json::error_handler_t::replace), ref.dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
        EXPECT_TRUE(same_types(*ours, ref)) << text;
    } catch (const Json::exception& e) {
        ASSERT_FALSE(ours) << text;
        std::string what = e.what();
        EXPECT_EQ(ours.error(), what.substr(what.find("] ") + 2)) << text;
    }
}

const std::vector<std::string> kSeeds = {
    R"({"id":1,"command":"action_call","args":{"action":"text.regex.find_all","params":"{\"text\":\"a\\nb ü\",\"pattern\":\"\\\\d+\"}"}})",
    R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.5,-2e10,1E-400,3.0e+2,0.1])",
    R"({"a":"\u00e9\ud83d\ude00\u0000\/\b\f\r\t","b":[true,false,null],"a":"again","":{}})",
    "  {\"x\" : [ [] , {} ]\r\n}\t",
    "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf\"",
};

}  // namespace

TEST(JsonFast, TableOfTexts) {
    const std::vector<std::string> cases = {
        "", " ", "{", "}", "[1,]", "{\"a\":1,}", "01", "-", "1.", ".5", "1e", "+1", "1e400", "-1e400", "tru", "nul",
        "[1 2]", "{\"a\" 1}", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"a\nb\"",
        "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "\"\x80\"", "\xef\xbb\xbf{}",
        "{} x", "[\"unterminated", "1 2", "null", "[-0.0]", "1e-5", "[1E5]", std::string("\"a\0b\"", 5),
        std::string(128, '[') + std::string(128, ']'),
    };
    for (const auto& c : cases) expect_as_nlohmann(c);
    // Deeper than 128 is refused before either reader runs.
    auto deep = json::parse(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
    for (const auto& s : kSeeds) expect_as_nlohmann(s);
}

// Only white space may follow a value: a NUL byte there is refused as any
// other stray byte is, though nlohmann's reader stops at it.
TEST(JsonFast, ANulAfterTheValueIsRefused) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"q\":1}\0trailing"s, "line 1, column 8: syntax error while parsing value - invalid literal"},
        {"[\"en\"]\0 junk"s, "line 1, column 7: "},
        {"1\0"s, "line 1, column 2: "},
        {"{} \n\0"s, "line 2, column 1: "},
        {"{\"text\":\"a\",\"map\":{}}\0{\"text\":\"b\"}"s, "line 1, column 22: "},
        {"{\r\n \"a\": [1,\n2]\r\n}  \0\0"s, "line 4, column 4: "},
        {"[\"" + std::string(3u << 20, 'w') + "\"]\n\n\t\0x"s, "line 3, column 2: "},
    };
    for (const auto& [text, error] : cases) {
        for (auto parsed : {json::parse(text), json::parse_owned(text)}) {
            ASSERT_FALSE(parsed) << testing::PrintToString(text) << " gave " << parsed->dump();
            EXPECT_NE(parsed.error().find(error), std::string::npos) << parsed.error();
            EXPECT_NE(parsed.error().find("<U+0000>'; expected end of input"), std::string::npos) << parsed.error();
        }
    }
    // The NUL's own place, in the reader's form.
    EXPECT_EQ(json::parse("{\"q\":1}\n \0"s).error(), "parse error at line 2, column 2: syntax error while parsing value - "
                                                          "invalid literal; last read: '<U+0000>'; expected end of input");
    // White space after the value is all right.
    auto spaced = json::parse("[1] \t\r\n ");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->dump(), "[1]");
}

// Random edits of the seeds with the bytes that matter to the grammar.
TEST(JsonFast, RandomEditsAnswerAsNlohmann) {
    const std::string alphabet = std::string("\"\\/{}[],:0123456789-+.eEuUtfnl ab\n\t\r") + "\x80\xbf\xc3\xe2\xed\xf0\xf4\xff" + std::string(1, '\0');
    std::mt19937 rng(20261215);
    for (int round = 0; round < 20000; ++round) {
        std::string text = kSeeds[rng() % kSeeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<long>(at), c); break;
            default: text.erase(at, 1); break;
            }
        }
        expect_as_nlohmann(text);
        if (HasFailure()) return;
    }
}

// A text given up: its first long string keeps the buffer, and the answer,
// value or error text, is still nlohmann's.
TEST(JsonFast, OwnedTextsAnswerAsNlohmann) {
    const std::string big = std::string(70 * 1024, 'w') + "\\n\\\"\\u00e9 \xc3\xbc\xe2\x82\xac";
    const std::string q = "\"" + big + "\"";
    auto expect_owned = [](const std::string& text) {
        auto ours = json::parse_owned(text);
        auto plain = json::parse(text);
        ASSERT_EQ(bool(ours), bool(plain)) << text.substr(0, 80);
        if (ours) {
            EXPECT_EQ(json::dump(*ours), json::dump(*plain)) << text.substr(0, 80);
        } else {
            EXPECT_EQ(ours.error(), plain.error()) << text.substr(0, 80);
        }
        expect_as_nlohmann(text);
    };
    const std::vector<std::string> cases = {
        q,
        "{\"text\":" + q + ",\"pattern\":\"\\\\d+\"}",
        "[1," + q + "," + q + ",\"short\"]",
        "{\"a\":" + q + ",\"a\":1}",                 // the long string is replaced
        "{\"a\":{\"t\":" + q + "},\"a\":2}",       // and replaced with the object holding it
        "{\"b\":1,\"b\":" + q + "}",
        "{" + q + ":1}",                                // keys keep their own copy
        "{\"t\":" + q + ",}",                          // fails after the long string
        "{\"t\":" + q + " x",
        "\"" + big + "\xc3\"",                         // cut UTF-8 at its end
        "\"" + big + "\\x\"",
        "\"" + big,
    };
    for (const auto& c : cases) expect_owned(c);
    std::mt19937 rng(20261216);
    const std::string alphabet = "\"\\{}[],:0-u \n\x80\xc3";
    for (int round = 0; round < 300; ++round) {
        std::string text = cases[rng() % 3];
        // Edits near the structure and inside the long string.
        for (int e = 0; e < 2; ++e) {
            const std::size_t at = rng() % 2 ? rng() % text.size() : text.size() - 1 - rng() % std::min<std::size_t>(40, text.size());
            text[at] = alphabet[rng() % alphabet.size()];
        }
        expect_owned(text);
        if (HasFailure()) return;
    }
}

// Long strings read in blocks: escapes dense and sparse, at every alignment,
// with one byte spoiled in some, answer as nlohmann (value or error text).
TEST(JsonFast, LongStringsWithEscapesAnswerAsNlohmann) {
    const std::vector<std::string> pieces = {"plain words ", "\\n", "\\\"", "\\\\", "\\/", "\\t", "\\u00e9",
                                             "\\ud83d\\ude00", "\\u0000", "ü", "€", "\xf0\x9f\x98\x80", "x",
                                             std::string(40, 'a'), std::string(100, 'b')};
    std::mt19937 rng(20261217);
    for (int round = 0; round < 60; ++round) {
        std::string body;
        const bool dense = round % 2 == 0;
        while (body.size() < 70 * 1024) body += pieces[dense ? rng() % 10 : rng() % pieces.size()];
        std::string text = "{\"id\":1,\"params\":\"" + body + "\",\"n\":2}";
        bool valid_utf8 = true;
        if (round % 3 == 0) {
            const char spoil[] = {'\x01', '\x80', '\xc3', '"', '\\', '\xff'};
            const char c = spoil[rng() % sizeof spoil];
            text[20 + rng() % body.size()] = c;
            valid_utf8 = static_cast<unsigned char>(c) < 0x80;
        }
        auto ours = json::parse_owned(text);
        auto plain = json::parse(text);
        ASSERT_EQ(bool(ours), bool(plain)) << round;
        if (ours) ASSERT_EQ(json::dump(*ours), json::dump(*plain)) << round;
        else ASSERT_EQ(ours.error(), plain.error()) << round;
        if (valid_utf8) {
            // Known to be valid UTF-8, the text answers the same without that check.
            auto decoded = json::parse_decoded(text);
            ASSERT_EQ(bool(decoded), bool(plain)) << round;
            if (decoded) ASSERT_EQ(json::dump(*decoded), json::dump(*plain)) << round;
            else ASSERT_EQ(decoded.error(), plain.error()) << round;
        }
        expect_as_nlohmann(text);
        if (HasFailure()) return;
    }
}

// Strings of several MB are checked in pieces at once: escapes and
// sequences across every place the string may be cut at, good and bad.
TEST(JsonFast, VeryLongStringsCheckedInPieces) {
    const std::size_t size = (9u << 20) + 333;
    const std::string head = "{\"pattern\":\"x\",\"text\":\"";
    std::set<std::size_t> cuts;
    // Pieces are 2 MiB at least.
    for (std::size_t p = 2; p <= 8 && size / p >= (2u << 20); ++p)
        for (std::size_t k = 1; k < p; ++k) cuts.insert(size / p * k);
    cuts.insert(size - 100);  // near the end, where what comes first is long enough to be pieced
    // Where the string is split into blocks to be checked: the first block,
    // read alone, and later ones, from the string's first byte to the text's end.
    const std::size_t rest = size + 2, blocks = rest / project::thelib::pieces::kMinPiece;
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, blocks / 2, blocks - 1}) cuts.insert(rest / blocks * k);
    struct Case {
        const char* name;
        std::string raw;      // as written in the string
        std::size_t before;   // bytes of it before the cut
        std::string decoded;  // what it reads as; empty when the text is refused
    } cases[] = {
        {"newline across", "\\n", 1, "\n"},
        {"letter escape across", "\\u00e9", 3, "\xC3\xA9"},
        {"pair cut at its low half", "\\ud83d\\ude00", 6, "\xF0\x9F\x98\x80"},
        {"pair cut inside", "\\ud83d\\ude00", 9, "\xF0\x9F\x98\x80"},
        {"backslash then quote", "\\\\\\\"", 2, "\\\""},
        {"escaped quote across", "\\\"", 1, "\""},
        {"emoji across", "\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80"},
        {"control", "\x01", 0, ""},
        {"lone low half", "\\udc00", 2, ""},
        {"unknown escape", "\\x", 1, ""},
        {"stray continuation", "\x80", 0, ""},
        {"cut off sequence", "\xE6\x9D", 2, ""},
        {"quote", "\"", 0, ""},
    };
    const auto valid_utf8 = [](const std::string& raw) { return raw != "\x80" && raw != "\xE6\x9D"; };
    const std::string plain = head + std::string(size, 'a') + "\"}";
    std::string text, copy;  // one buffer each throughout: fresh pages of this size cost more than the parse
    for (const std::size_t cut : cuts) {
        for (const auto& c : cases) {
            text.assign(plain);
            text.replace(head.size() + cut - c.before, c.raw.size(), c.raw);
            // A text known to be valid UTF-8 is read without that check, to the same answer.
            if (valid_utf8(c.raw)) {
                copy.assign(text);
                auto known = project::thelib::json_fast::parse_owned(copy, 64, true);
                ASSERT_EQ(bool(known), !c.decoded.empty()) << c.name << " at " << cut << ", known valid";
                if (known) {
                    std::string& got = (*known)["text"].get_ref<std::string&>();
                    ASSERT_EQ(got.size(), size - c.raw.size() + c.decoded.size()) << c.name << " at " << cut;
                    copy = std::move(got);
                }
            }
            auto ours = project::thelib::json_fast::parse_owned(text, 64);
            ASSERT_EQ(bool(ours), !c.decoded.empty()) << c.name << " at " << cut;
            if (!ours) continue;
            const std::string& got = (*ours)["text"].get_ref<const std::string&>();
            const std::size_t at = cut - c.before;
            ASSERT_EQ(got.size(), size - c.raw.size() + c.decoded.size()) << c.name << " at " << cut;
            EXPECT_EQ(got.substr(at, c.decoded.size()), c.decoded) << c.name << " at " << cut;
            EXPECT_EQ(got.find_first_not_of('a', at + c.decoded.size()), std::string::npos) << c.name << " at " << cut;
            text = std::move((*ours)["text"].get_ref<std::string&>());
        }
    }
}

// Long strings dense with escapes are decoded in pieces: each piece's first
// bytes land on the piece before it, by more than a whole piece when every
// escape is six bytes for one.
TEST(JsonFast, VeryLongStringsDecodedInPiecesAsNlohmann) {
    const std::size_t size = 12u << 20;
    struct Case {
        const char* name;
        std::vector<std::string> units;  // written one after another, in turn
    } cases[] = {
        {"a line break every 72 bytes", {std::string(71, 'w') + "\\n"}},
        {"six bytes for one", {"\\u0041"}},
        {"mixed", {"\\ud83d\\ude00", "caf\xC3\xA9 ", "\\u00e9", "\\\\", "\\\"", "\\t", "\xE2\x82\xAC", "plain text "}},
    };
    for (const auto& c : cases) {
        std::string text = "{\"pattern\":\"x\",\"flags\":[1,2,3],\"text\":\"";
        for (std::size_t i = 0; text.size() < size; ++i) text += c.units[i % c.units.size()];
        text += "\",\"after\":\"the end\"}";
        const auto want = nlohmann::json::parse(text);
        auto ours = project::thelib::json_fast::parse_owned(text, 64);
        ASSERT_TRUE(ours) << c.name;
        EXPECT_TRUE(*ours == want) << c.name;
    }
}

// The document with each binary value as the array of its bytes' numbers.
static Json bytes_as_numbers(const Json& v) {
    if (v.is_binary()) return Json(std::vector<int>(v.get_binary().begin(), v.get_binary().end()));
    if (!v.is_structured()) return v;
    Json out = v.is_array() ? Json::array() : Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (v.is_array()) out.push_back(bytes_as_numbers(*it));
        else out[it.key()] = bytes_as_numbers(*it);
    }
    return out;
}

// Compact text as nlohmann dumps it, for documents of every kind of value; a
// binary value as the array of its bytes' numbers.
TEST(JsonFast, DumpedAsNlohmannDumps) {
    std::mt19937 rng(29);
    const std::string alphabet = std::string("ab \"\\/\n\x01") + "\xc3\xa9\xf0\x9f\x98\x80\xed\xa0\xff";
    const auto text = [&] {
        std::string t;
        for (std::size_t i = rng() % 12; i > 0; --i) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    const Json scalars[] = {nullptr, true, false, 0, -7, std::uint64_t{18446744073709551615u},
                            std::int64_t{-9223372036854775807 - 1}, 0.1, -0.0, 1e300, 2.5e-308,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            Json::array(), Json::object(), Json::binary({1, 2, 3})};
    std::function<Json(int)> make = [&](int depth) -> Json {
        const unsigned pick = rng() % 10;
        if (depth > 3 || pick < 4) return pick % 2 ? Json(text()) : scalars[rng() % std::size(scalars)];
        Json v = pick < 7 ? Json::array() : Json::object();
        for (std::size_t i = rng() % 5; i > 0; --i) {
            if (v.is_array()) v.push_back(make(depth + 1));
            else v[text()] = make(depth + 1);
        }
        return v;
    };
    for (int round = 0; round < 3000; ++round) {
        const Json doc = make(0);
        ASSERT_EQ(json::dump(doc), bytes_as_numbers(doc).dump(-1, ' ', false, Json::error_handler_t::replace)) << round;
    }
}

// Quoting as nlohmann dumps a string: escapes, controls, and invalid UTF-8 replaced.
TEST(JsonFast, QuotedAsNlohmannDumps) {
    std::mt19937 rng(7);
    const std::string alphabet = std::string("ab \"\\/\b\f\n\r\t\x01\x1f\x7f") + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\xff" + std::string(1, '\0');
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const std::size_t n = rng() % 40;
        for (std::size_t i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
        if (round % 50 == 0) text = std::string(rng() % 100, 'x') + text + std::string(rng() % 100, 'y');
        const std::string expected = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(json::quoted(text), expected) << text;
        // After what the text already holds, as a reply line is written.
        std::string line = "{\"ok\":";
        json::append_quoted(line, text);
        EXPECT_EQ(line, "{\"ok\":" + expected) << text;
        if (HasFailure()) return;
    }
}

// Values are destroyed without memory of their own at the depths documents
// have, and far deeper values built in code, arrays and objects mixed, end
// without running out of stack.
TEST(JsonValue, DeepValuesAreDestroyed) {
    Json deep = Json::array();
    for (int i = 0; i < 300'000; ++i) {
        Json outer = i % 2 ? Json::array({std::move(deep), "x"}) : Json::object({{"k", std::move(deep)}, {"n", i}});
        deep = std::move(outer);
    }
    deep = nullptr;
    EXPECT_TRUE(deep.is_null());
}
