// Parameter texts in log lines: header values are masked wherever the key
// stands in a long text, and texts without it are only cut.
#include <gtest/gtest.h>

#include <string>

#include "thelib/text/log_text.h"

namespace log_text = project::thelib::log_text;

TEST(LogText, HeadersAreFoundAtEveryOffset) {
    for (std::size_t pad = 0; pad < 40; ++pad) {
        const std::string text = "{\"a\":\"" + std::string(pad, 'h') + "\",\"headers\":{\"k\":\"secret\"}}";
        const std::string logged = log_text::params(text);
        EXPECT_EQ(logged.find("secret"), std::string::npos) << pad;
        EXPECT_NE(logged.find("\"k\":\"***\""), std::string::npos) << pad;
    }
    // Near misses and a long text are cut as they are.
    for (const std::string near : {"headerz", "eaders", "header", "headres"}) {
        const std::string text = "{\"" + near + "\":{\"k\":\"v\"},\"b\":\"" + std::string(10000, 'h') + "s\"}";
        EXPECT_EQ(log_text::params(text), log_text::cut(text)) << near;
    }
}

TEST(LogText, AddressesAndHeadersAreFoundTogetherAtEveryOffset) {
    for (std::size_t pad = 0; pad < 40; ++pad) {
        for (const bool with_headers : {false, true}) {
            std::string text = "{\"a\":\"" + std::string(pad, ':') + "\",\"url\":\"https://me:pw7@host/x?token=tk9\"";
            if (with_headers) text += ",\"headers\":{\"k\":\"secret\"}";
            text += "}";
            const std::string logged = log_text::params(text);
            EXPECT_EQ(logged.find("pw7"), std::string::npos) << pad << logged;
            EXPECT_EQ(logged.find("tk9"), std::string::npos) << pad << logged;
            EXPECT_EQ(logged.find("secret"), std::string::npos) << pad << logged;
        }
    }
}

// A key or an address may be written with escapes (\u0065, \/): what is masked
// is found in the decoded text, and texts that only look so are shown as they are.
TEST(LogText, KeysWrittenWithEscapesAreMasked) {
    const std::string filler(70000, 'w');
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"slashes of an address", R"({"url":"https:\/\/ann:pw7@host\/x?token=tk9"})"},
        {"escaped slashes beside headers", R"({"url":"https:\/\/ann:pw7@host\/x","headers":{"k":"secret"}})"},
        {"a letter of headers", R"({"h\u0065aders":{"k":"secret"},"url":"https://ann:pw7@host/"})"},
        {"only the key escaped", R"({"h\u0065aders":{"k":"secret"}})"},
        {"in a long text", R"({"url":"https:\/\/ann:pw7@host\/","h\u0065aders":{"k":"secret"},"a":")" + filler + "\"}"},
    };
    for (const auto& c : cases) {
        const std::string logged = log_text::params(c.text);
        for (const char* secret : {"pw7", "tk9", "secret"})
            EXPECT_EQ(logged.find(secret), std::string::npos) << c.name << ": " << logged.substr(0, 200);
    }
    for (const std::string plain : {R"({"path":"C:\\users\\ann","b":"\/"})", R"({"t":"caf\u00e9"})"})
        EXPECT_EQ(log_text::params(plain), log_text::cut(plain)) << plain;
}

// Long parameter texts are masked from their first bytes of each string:
// what is shown is what the whole text's masked form shows, and nothing
// secret, wherever the long strings and the escapes stand.
TEST(LogText, LongTextsAreMaskedLikeTheirWholeForm) {
    namespace json = project::thelib::json;
    const std::string filler = std::string(70000, 'w');
    const std::string pair = "\\ud83d\\ude00";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"address in a long text", "{\"text\":\"see https://me:pw7@host/x?token=tk9 " + filler + "\",\"pattern\":\"x\"}"},
        {"address after a long text", "{\"a\":\"" + filler + "\",\"url\":\"https://me:pw7@host/x?token=tk9\"}"},
        {"headers after a long text", "{\"a\":\"" + filler + "\",\"headers\":{\"k\":\"secret\"}}"},
        {"both, escapes at the cut", "{\"z\":\"" + std::string(6 * 4096 - 5, 'e') + pair + filler + "\\\\\\\"" +
                                         "\",\"headers\":{\"k\":\"secret\"},\"url\":\"https://me:pw7@host/?a=tk9\"}"},
        {"a long key", "{\"" + filler + "\":\"https://me:pw7@host/?a=tk9\",\"headers\":{\"k\":\"secret\"}}"},
    };
    for (const auto& c : cases) {
        const std::string logged = log_text::params(c.text);
        for (const char* secret : {"pw7", "tk9", "secret"}) EXPECT_EQ(logged.find(secret), std::string::npos) << c.name;
        const json::Json doc = json::Json::parse(c.text);
        const std::string whole = log_text::cut(json::dump(log_text::masked(doc)));
        const std::size_t shown = whole.find("... (");
        if (shown == std::string::npos) {
            EXPECT_EQ(logged, whole) << c.name;  // masking made it short
            continue;
        }
        EXPECT_EQ(logged.substr(0, shown), whole.substr(0, shown)) << c.name;
        EXPECT_EQ(logged.substr(shown), "... (" + std::to_string(c.text.size()) + " bytes)") << c.name;
    }
}

// Texts of many MB are searched for the keys in pieces at once: a key across
// any place a piece may end is still found, and what it names is masked.
TEST(LogText, KeysAcrossThePiecesOfAVeryLongTextAreFound) {
    const std::size_t size = 9u << 20, piece = 2u << 20;
    struct Case {
        std::string key, before_key, after_key, secret;
    } cases[] = {
        {"headers", "\",\"", "\":{\"k\":\"secret\"},\"zz\":\"", "secret"},
        {"://", "\",\"url\":\"https", "me:pw7@host/\",\"zz\":\"", "pw7"},
        {"h\\u0065aders", "\",\"", "\":{\"k\":\"secret\"},\"zz\":\"", "secret"},
        {":\\/\\/", "\",\"url\":\"https", "me:pw7@host\\/\",\"zz\":\"", "pw7"},
    };
    const std::string head = "{\"z\":\"";
    for (const auto& c : cases) {
        for (std::size_t cut = piece; cut < size; cut += piece) {
            for (const std::size_t before : {std::size_t{1}, std::size_t{2}, c.key.size() - 1}) {
                const std::size_t filler = cut - before - head.size() - c.before_key.size();
                const std::string text = head + std::string(filler, 'w') + c.before_key + c.key + c.after_key +
                                         std::string(size - cut, 'w') + "\"}";
                const std::string logged = log_text::params(text);
                EXPECT_EQ(logged.find(c.secret), std::string::npos) << c.key << " at " << cut;
                EXPECT_EQ(logged.find(head), std::string::npos) << c.key << " at " << cut;  // sorted: the key comes first
            }
        }
    }
}
