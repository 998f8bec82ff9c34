/*
 * Exercises the text actions reached through command_router::route: literal and whole-word
 * replacement, splitting, regex extract, find_all and match, and datetime splitting. Each
 * parameterized Case names an action and its params, then gives either the expected content or the
 * expected error text. Further cases send the same actions through testsupport::run_ipc, including
 * searches over long texts that find nothing. The replaced global operator new reads refuse_from,
 * which is shared by the whole binary, so a test that arms it must set it back to SIZE_MAX before
 * anything else allocates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "commands/command_router.h"
#include "test_env.h"

// The replaced operators pair malloc with free; GCC sees only the free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// While armed, an allocation this large or larger fails, and from then on
// any of 1 MiB or more, as with the address space used up.
static std::atomic<std::size_t> refuse_from{SIZE_MAX};

// Allocates with malloc unless n reaches the armed threshold. The first refusal lowers the
// threshold to 1 MiB, so later large requests fail too. For example, armed at 8 MiB, a 9 MiB
// request throws, then a 2 MiB request throws, while a 512 KiB request still succeeds.
void* operator new(std::size_t n) {
    if (n >= refuse_from.load(std::memory_order_relaxed)) {
        refuse_from = 1u << 20;
        throw std::bad_alloc();
    }
    // A zero-byte request still has to yield a unique non-null pointer, so it asks malloc for one
    // byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Paired with the malloc above; each block from the replaced new is released with free.
void operator delete(void* p) noexcept { std::free(p); }
// The sized form ignores the size, since free does not need it.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using project::commands::command_router::route;
using Json = project::thelib::json::Json;

// One action call: the expected content, or the expected error text.
struct Case {
    // Action name as the router sees it, such as "text.split".
    std::string action;
    Json params;
    // Expected content. It is checked only when error is empty.
    Json content;
    // An empty error marks a success case, so a failure with empty text cannot be expressed.
    std::string error;
};

// Used by gtest to label a failing parameter with the action and its params in JSON.
void PrintTo(const Case& c, std::ostream* os) { *os << c.action << " " << c.params.dump(); }

// Builds a success case; error is left empty.
Case ok(std::string action, Json params, Json content) { return {std::move(action), std::move(params), std::move(content), ""}; }
// Builds a failure case; content is null and is never compared.
Case err(std::string action, Json params, std::string error) { return {std::move(action), std::move(params), nullptr, std::move(error)}; }

// Numbers 0..n-1, one word each: enough matches to be copied out in pieces.
std::string numbers_text(int n) {
    std::string t;
    // Puts a newline after each multiple of 7 and a space after the others, so words are split by
    // mixed whitespace. For example, n=3 gives "0\n1 2 ".
    for (int i = 0; i < n; ++i) t += std::to_string(i) + (i % 7 ? " " : "\n");
    return t;
}
// The find_all result expected for "\d+" over numbers_text(n), one string per number.
Json numbers(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(std::to_string(i));
    return out;
}

class TextAction : public ::testing::TestWithParam<Case> {};

// A success must also carry status "ok", an empty message and no output paths. On a failure, only
// the error text is compared.
TEST_P(TextAction, Answers) {
    const Case& c = GetParam();
    auto r = route(c.action, c.params);
    if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->content, c.content);
        EXPECT_EQ(r->status, "ok");
        EXPECT_EQ(r->message, "");
        EXPECT_TRUE(r->output_paths.empty());
    } else {
        // If the call succeeded when it should not have, the streamed content shows what came
        // back.
        ASSERT_FALSE(r) << r->content.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

// In the first case, "a"→"b" runs first and gives "bb", then "b"→"c" gives "cc". An empty key
// inserts its value at every UTF-8 character boundary, both ends included. Matches do not overlap:
// in "aaa", "aa"+"a" becomes "a"+"a". For replace_words, letters with accents, a combining mark
// and "_" all count as word characters. A key holding "." still matches as a whole word, and an
// empty key wraps each word.
INSTANTIATE_TEST_SUITE_P(
    Replace, TextAction,
    ::testing::Values(
        // Keys apply in byte order, each over the result of the ones before.
        ok("text.replace", {{"text", "ab"}, {"map", {{"b", "c"}, {"a", "b"}}}}, "cc"),
        ok("text.replace", {{"text", "abc"}, {"map", {{"", "-"}}}}, "-a-b-c-"),
        ok("text.replace", {{"text", "é€"}, {"map", {{"", "|"}}}}, "|é|€|"),
        ok("text.replace", {{"text", "aaa"}, {"map", {{"aa", "a"}}}}, "aa"),
        ok("text.replace", {{"text", ""}, {"map", Json::object()}}, ""),
        err("text.replace", {{"text", "ab"}, {"map", {{"a", "x"}, {"b", 5}}}}, "map value must be a string"),
        err("text.replace", {{"map", Json::object()}}, "text must be a string"),
        err("text.replace", {{"text", 1}, {"map", Json::object()}}, "text must be a string"),
        err("text.replace", {{"text", "a"}, {"map", Json::array()}}, "map must be a object"),
        err("text.replace", Json::array(), "text must be a string"),
        // Whole words only, with Unicode word characters.
        ok("text.replace_words", {{"text", "cat concatenate cat."}, {"map", {{"cat", "dog"}}}}, "dog concatenate dog."),
        ok("text.replace_words", {{"text", "this is an island, is it"}, {"map", {{"is", "was"}}}},
           "this was an island, was it"),
        ok("text.replace_words", {{"text", "café cafés"}, {"map", {{"café", "bar"}}}}, "bar cafés"),
        ok("text.replace_words", {{"text", "e\u0301 e"}, {"map", {{"e", "x"}}}}, "e\u0301 x"),
        ok("text.replace_words", {{"text", "snake_case case"}, {"map", {{"case", "C"}}}}, "snake_case C"),
        ok("text.replace_words", {{"text", "a.b a.bc"}, {"map", {{"a.b", "X"}}}}, "X a.bc"),
        ok("text.replace_words", {{"text", "ab cd"}, {"map", {{"", "|"}}}}, "|ab| |cd|"),
        err("text.replace_words", {{"text", "a"}}, "map must be a object")));

// A separator at either end yields an empty piece, and empty text yields one empty piece. An empty
// separator splits between UTF-8 characters and adds an empty piece at each end. A multibyte
// separator such as "→" is matched whole.
INSTANTIATE_TEST_SUITE_P(
    Split, TextAction,
    ::testing::Values(ok("text.split", {{"text", "a,b,"}, {"separator", ","}}, {"a", "b", ""}),
                      ok("text.split", {{"text", ",,a"}, {"separator", ","}}, {"", "", "a"}),
                      ok("text.split", {{"text", ""}, {"separator", ","}}, {""}),
                      ok("text.split", {{"text", "abc"}, {"separator", ""}}, {"", "a", "b", "c", ""}),
                      ok("text.split", {{"text", "日本語"}, {"separator", ""}}, {"", "日", "本", "語", ""}),
                      ok("text.split", {{"text", "a→→b"}, {"separator", "→"}}, {"a", "", "b"}),
                      err("text.split", {{"separator", ","}}, "text must be a string"),
                      err("text.split", {{"text", "a"}, {"separator", nullptr}}, "separator must be a string")));

// Captures pick groups by index, in any order and with repeats. An optional group that took part
// in no match counts as out of range, as does an index past the last group. Indices must be
// non-negative integers: 1.0, -1 and "0" are refused. Captured text is trimmed, even of U+3000 and
// U+00A0. With an empty captures list, a match gives [] and no match gives "pattern not match".
// Parameter checks come before compiling, so "(" with captures missing reports captures first.
INSTANTIATE_TEST_SUITE_P(
    Extract, TextAction,
    ::testing::Values(
        ok("text.regex.extract", {{"text", "12-x"}, {"pattern", "(\\d+)-(\\d+)?x"}, {"captures", {1}}}, {"12"}),
        ok("text.regex.extract", {{"text", "12-x"}, {"pattern", "(\\d+)-(\\d+)?x"}, {"captures", {0, 1, 0}}},
           {"12-x", "12", "12-x"}),
        ok("text.regex.extract", {{"text", "a  x  b"}, {"pattern", "a(.*)b"}, {"captures", {1}}}, {"x"}),
        ok("text.regex.extract", {{"text", "a\u3000x\u00a0b"}, {"pattern", "a(.*)b"}, {"captures", {1}}}, {"x"}),
        err("text.regex.extract", {{"text", "12-x"}, {"pattern", "(\\d+)-(\\d+)?x"}, {"captures", {1, 2}}},
            "capture index out of range"),
        err("text.regex.extract", {{"text", "ab"}, {"pattern", "a"}, {"captures", {1}}}, "capture index out of range"),
        err("text.regex.extract", {{"text", "ab"}, {"pattern", "a"}, {"captures", {1.0}}},
            "capture index must be a number"),
        err("text.regex.extract", {{"text", "ab"}, {"pattern", "a"}, {"captures", {-1}}},
            "capture index must be a number"),
        err("text.regex.extract", {{"text", "ab"}, {"pattern", "a"}, {"captures", {"0"}}},
            "capture index must be a number"),
        err("text.regex.extract", {{"text", "ab"}, {"pattern", "z"}, {"captures", Json::array()}}, "pattern not match"),
        ok("text.regex.extract", {{"text", "ab"}, {"pattern", "a"}, {"captures", Json::array()}}, Json::array()),
        err("text.regex.extract", {{"pattern", "a"}, {"captures", {0}}}, "`text` is required"),
        err("text.regex.extract", {{"text", nullptr}, {"pattern", "a"}, {"captures", {0}}}, "`text` must be a string"),
        err("text.regex.extract", {{"text", "a"}, {"captures", {0}}}, "`pattern` is required"),
        err("text.regex.extract", {{"text", "a"}, {"pattern", 1}, {"captures", {0}}}, "`pattern` must be a string"),
        err("text.regex.extract", {{"text", "a"}, {"pattern", "("}}, "`captures` is required"),
        err("text.regex.extract", {{"text", "a"}, {"pattern", "("}, {"captures", 0}}, "`captures` must be a array"),
        err("text.regex.extract", {{"text", "a"}, {"pattern", "("}, {"captures", {0}}},
            "pattern error: missing closing parenthesis at offset 1")));

// In "baa", "a*" gives an empty match at 0 and "aa" at 1, and no empty match is listed at the end.
// Back-references and look-around are refused when the pattern is compiled. "(a+)+$" on 40 a's and
// a "b" reaches the match limit. In match, "patterns" entries are tried in order: "a" matching
// first means "(" is never compiled, while "(" listed first fails. An empty pattern or a string
// given as "patterns" counts as missing.
INSTANTIATE_TEST_SUITE_P(
    FindAllAndMatch, TextAction,
    ::testing::Values(
        ok("text.regex.find_all", {{"text", "baa"}, {"pattern", "a*"}}, {"", "aa"}),
        ok("text.regex.find_all", {{"text", " x  y "}, {"pattern", "\\s\\w"}}, {" x", " y"}),
        ok("text.regex.find_all", {{"text", "abc"}, {"pattern", "z"}}, Json::array()),
        ok("text.regex.find_all", {{"text", numbers_text(70000)}, {"pattern", "\\d+"}}, numbers(70000)),
        err("text.regex.find_all", {{"text", "abc"}}, "`pattern` is required"),
        err("text.regex.find_all", {{"text", "abc"}, {"pattern", "(a)\\1"}},
            "pattern error: back-references are not supported"),
        err("text.regex.find_all", {{"text", std::string(40, 'a') + "b"}, {"pattern", "(a+)+$"}},
            "pattern error: match limit exceeded"),
        ok("text.regex.match", {{"text", "x"}, {"patterns", Json::array()}, {"pattern", "x"}}, true),
        ok("text.regex.match", {{"text", "y"}, {"patterns", {5}}}, true),
        ok("text.regex.match", {{"text", "a"}, {"patterns", {"a", "("}}}, true),
        ok("text.regex.match", {{"text", "b"}, {"patterns", {"a", "c"}}}, false),
        ok("text.regex.match", {{"text", "ÉCOLE"}, {"pattern", "(?i)école"}}, true),
        err("text.regex.match", {{"text", "a"}, {"patterns", {"(", "a"}}},
            "pattern error: missing closing parenthesis at offset 1"),
        err("text.regex.match", {{"text", "a"}, {"pattern", "a(?=b)"}}, "pattern error: look-around is not supported"),
        err("text.regex.match", {{"patterns", {"a"}}}, "Missing `text` parameter"),
        err("text.regex.match", {{"text", "a"}, {"pattern", ""}}, "Missing `patterns` or `pattern` parameter"),
        err("text.regex.match", {{"text", "a"}, {"patterns", "a"}}, "Missing `patterns` or `pattern` parameter")));

// Placeholder keys keep their braces, but "timezone" has none.
Json fields(const std::string& year, const std::string& month, const std::string& day, const std::string& hour,
            const std::string& minute, const std::string& second, const std::string& zone) {
    return {{"{year}", year},     {"{month}", month},   {"{day}", day},     {"{hour}", hour},
            {"{minute}", minute}, {"{second}", second}, {"timezone", zone}};
}

// Every datetime case sends a single "datetime" parameter.
Case dt(const std::string& text, Json content) { return ok("text.datetime.split", {{"datetime", text}}, std::move(content)); }
// Takes Json so that a non-string value can be passed; a number is reported as missing.
Case dt_err(Json text, std::string error) { return err("text.datetime.split", {{"datetime", text}}, std::move(error)); }

// "Z" gives an empty timezone, while an offset after "+" or after a space is kept. Missing seconds
// become "00", and single-digit parts keep their width. Surrounding whitespace, including U+3000,
// is ignored. Errors name the part that failed: colons in the date, no time at all, or "1407"
// without a colon.
INSTANTIATE_TEST_SUITE_P(
    DateTime, TextAction,
    ::testing::Values(dt("2024-03-05T14:07:09Z", fields("2024", "03", "05", "14", "07", "09", "")),
                      dt("2024-03-05T14:07:09+08:00", fields("2024", "03", "05", "14", "07", "09", "+08:00")),
                      dt("2024-03-05 14:07:09 -05:00", fields("2024", "03", "05", "14", "07", "09", "-05:00")),
                      dt("2024-03-05T14:07:09-05:00", fields("2024", "03", "05", "14", "07", "09-05", "")),
                      dt("2024-03-05T14:07:09.250Z", fields("2024", "03", "05", "14", "07", "09", "")),
                      dt("2024-03-05T14:07:09.250+08:00", fields("2024", "03", "05", "14", "07", "09", "")),
                      dt("2024-3-5 9:07", fields("2024", "3", "5", "9", "07", "00", "")),
                      dt("2024-03-05 14:07 EST", fields("2024", "03", "05", "14", "07", "00", "")),
                      dt("2024-03-05 14:07 x-05-30", fields("2024", "03", "05", "14", "07", "00", "-05")),
                      dt(" 2024-03-05 \t\u3000 14:07\n", fields("2024", "03", "05", "14", "07", "00", "")),
                      dt_err("2024:03:05 14:07:09", "Invalid date format"),
                      dt_err("2024-03-05", "Invalid datetime format"),
                      dt_err("", "Invalid datetime format"),
                      dt_err("2024-03-05 1407", "Invalid time format"),
                      dt_err(20240305, "Missing `datetime` parameter"),
                      err("text.datetime.split", Json::object(), "Missing `datetime` parameter")));

// "timezone" comes before the braced keys because 't' is 0x74 and '{' is 0x7B.
TEST(TextCommands, DateTimeKeysComeInByteOrder) {
    auto r = route("text.datetime.split", {{"datetime", "2024-03-05T14:07:09Z"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->to_json()["content"].dump(),
              R"({"timezone":"","{day}":"05","{hour}":"14","{minute}":"07","{month}":"03","{second}":"09","{year}":"2024"})");
}

// Each case gets a fresh home directory from the FreshHome fixture.
class TextOverIpc : public testsupport::FreshHome {};

TEST_F(TextOverIpc, RepliesAndErrorsTravelAsText) {
    // Two requests with ids 1 and 2 go through one IPC run; their replies are found by id.
    auto run = testsupport::run_ipc({
        testsupport::action_request(1, "text.regex.find_all", {{"text", "baa"}, {"pattern", "a*"}}),
        testsupport::action_request(2, "text.regex.match", {{"text", "a"}, {"pattern", "("}}),
    });
    EXPECT_EQ(run.exit_code, 0);
    // A success travels as the reply's JSON serialized into the "ok" string, with keys in byte
    // order.
    EXPECT_EQ(run.by_id(1)["ok"], R"({"content":["","aa"],"message":"","output_paths":[],"status":"ok"})");
    // A failure travels as the bare error text under "err".
    EXPECT_EQ(run.by_id(2)["err"], "pattern error: missing closing parenthesis at offset 1");
}

// Texts of "ab" with no "c": each start of these patterns runs to the end of
// the text before it fails, so a search tries every start at a cost that
// grows with the text. Every call answers, or fails with the limit's text,
// and the console still exits at the end of its input.
TEST_F(TextOverIpc, SearchesWithoutAMatchOnLongTextsEnd) {
    // Repeats "ab"; each repeat adds 2 bytes.
    const auto ab = [](int repeats) {
        std::string t;
        t.reserve(2 * repeats);
        for (int i = 0; i < repeats; ++i) t += "ab";
        return t;
    };
    // Gives 524,288 bytes, 600,000 bytes and 1,048,576 bytes (1 MiB).
    const std::string half = ab(262'144), some = ab(300'000), mib = ab(524'288);
    // Holding pointers keeps the long texts from being copied into each pair.
    const std::vector<std::pair<std::string, const std::string*>> cases = {
        {"(?:a|b)+c", &half}, {"(?:a|b)+c", &some}, {"(?:a|b)+c", &mib}, {"(a|b)*c", &mib},
        {"(?:ab)+c", &mib},   {"(.)+c", &mib},      {"(?:a|b)+?c", &mib},
    };
    std::vector<Json> requests;
    std::vector<std::string> no_match;
    // Each case makes three requests with consecutive ids, 3k for find_all, 3k+1 for match and
    // 3k+2 for extract, with no_match kept in the same order.
    for (const auto& [pattern, text] : cases) {
        // Taken before the pushes, so case k starts at id 3k.
        const int id = static_cast<int>(requests.size());
        requests.push_back(testsupport::action_request(id, "text.regex.find_all", {{"text", *text}, {"pattern", pattern}}));
        // The expected no-match reply for find_all: an empty list, nested as serialized text under
        // "ok".
        no_match.push_back(R"({"ok":"{\"content\":[],\"message\":\"\",\"output_paths\":[],\"status\":\"ok\"}"})");
        requests.push_back(testsupport::action_request(id + 1, "text.regex.match", {{"text", *text}, {"pattern", pattern}}));
        no_match.push_back(R"({"ok":"{\"content\":false,\"message\":\"\",\"output_paths\":[],\"status\":\"ok\"}"})");
        requests.push_back(testsupport::action_request(id + 2, "text.regex.extract",
                                                       {{"text", *text}, {"pattern", pattern}, {"captures", {0}}}));
        // extract with no match fails, unlike the other two calls.
        no_match.push_back(R"({"err":"pattern not match"})");
    }
    // A generous bound against a search that never ends; each call takes well under a second.
    auto run = testsupport::run_ipc(requests, {}, "", std::chrono::minutes(2));
    // A zero exit shows the console read to the end of its input despite the heavy searches.
    EXPECT_EQ(run.exit_code, 0);
    for (std::size_t id = 0; id < requests.size(); ++id) {
        // id / 3 recovers the case and id % 3 the call, matching the order the requests were built
        // in.
        const auto& [pattern, text] = cases[id / 3];
        SCOPED_TRACE(pattern + " on " + std::to_string(text->size()) + " bytes, call " + std::to_string(id % 3));
        Json reply = run.by_id(static_cast<int>(id));
        // The id is dropped so the rest of the reply can be compared as text.
        reply.erase("id");
        // Hitting the limit is an accepted outcome in place of the no-match reply.
        if (reply.contains("err") && reply["err"] == "pattern error: match limit exceeded") continue;
        EXPECT_EQ(reply.dump(), no_match[id]);
    }
}

}  // namespace

// Out of memory while the pieces are gathered: the call fails with the
// error, which the IPC task answers. Freeing the pieces gathered so far must
// not need memory again (nlohmann's destructor would), or the process ends.
TEST(TextCommands, SplitOutOfMemoryReachesTheCaller) {
    // 600,000 commas split into 600,001 empty pieces, which is enough growth to reach the armed
    // threshold.
    const Json params = {{"text", std::string(600'000, ',')}, {"separator", ","}};
    // Once a request reaches 8 MiB it fails, and from then on any request of 1 MiB or more fails.
    refuse_from = 8u << 20;
    // The failure leaves route as a thrown std::bad_alloc rather than as an error result.
    EXPECT_THROW((void)route("text.split", params), std::bad_alloc);
    // Disarm before any further work, or later large allocations in this binary keep failing.
    refuse_from = SIZE_MAX;
    // A small split afterwards shows the router still works once memory is available.
    auto again = route("text.split", {{"text", "a,b"}, {"separator", ","}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->content, Json::array({"a", "b"}));
}
