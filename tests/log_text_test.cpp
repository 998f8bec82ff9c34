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

// Addresses are read as libcurl reads them: any number of slashes after the
// scheme, or none (the scheme is then guessed and the text is the authority),
// all send the user-info.
TEST(LogText, AddressesAreMaskedAsTheHttpClientReadsThem) {
    struct Case {
        const char* given;
        const char* shown;
    } cases[] = {
        {"http://u:pw7@h/x", "http://***@h/x"},
        {"http:/u:pw7@h/x", "http:/***@h/x"},
        {"http:///u:pw7@h/x", "http:///***@h/x"},
        {"http:u:pw7@h/x", "***@h/x"},
        {"HTTPS://u:pw7@h", "HTTPS://***@h"},
        {"u:pw7@h/x", "***@h/x"},
        {"http://u;login=pw7@h/", "http://***@h/"},
        {"http://h:8080/x?token=pw7&flag#access_token=pw7&state", "http://h:8080/x?token=***&***#access_token=***&***"},
        {"http://h/x#pw7", "http://h/x#***"},
        {"http://h/x?q=a@pw7", "http://h/x?q=***"},
        {"http://h/a@b", "http://h/a@b"},
        {"https://h:8080/x", "https://h:8080/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_text::url(c.given), c.shown) << c.given;
}

// A password may hold "@": all up to the authority's last "@" is user-info.
TEST(LogText, UserInfoEndsAtTheLastAt) {
    EXPECT_EQ(log_text::url("https://ann:p@ss@word@host/x"), "https://***@host/x");
    const std::string logged = log_text::params(R"({"url":"https://ann:p@ss@word@host/x"})");
    EXPECT_EQ(logged, R"({"url":"https://***@host/x"})");
}

// Inside a text each address is found by its scheme; texts that only hold a
// colon are shown as they are.
TEST(LogText, AddressesInsideTextsAreMasked) {
    struct Case {
        const char* given;
        const char* shown;
    } cases[] = {
        {"--proxy=http:/u:pw7@h:3128", "--proxy=http:/***@h:3128"},
        {"see https://me:pw7@h/x?token=pw7 and ftp://u:pw7@f/", "see https://***@h/x?token=*** and ftp://***@f/"},
        {"fill:#fff;stroke:#000", "fill:#fff;stroke:#000"},
        {"at 12:30:00 a note: see?x", "at 12:30:00 a note: see?x"},
        {"C:\\Users\\ann\\x.txt", "C:\\Users\\ann\\x.txt"},
        {"ann@example.com", "ann@example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_text::address_text(c.given), c.shown) << c.given;
}

// Every text of the parameters is looked at, at any depth and in keys.
TEST(LogText, AddressesAtAnyDepthOfTheParametersAreMasked) {
    const std::string cases[] = {
        R"({"a":{"b":[1,{"c":"https://u:pw7@h/"}]}})",
        R"({"program":"curl","args":["-o","out","http:/u:pw7@h/x?sig=pw7#tk=pw7"]})",
        R"({"map":{"https://u:pw7@h/":"x"}})",
        R"(["http:u:pw7@h"])",
        R"({"url":"http:\/u:pw7@h"})",
    };
    for (const auto& text : cases) {
        const std::string logged = log_text::params(text);
        EXPECT_EQ(logged.find("pw7"), std::string::npos) << text << " -> " << logged;
        EXPECT_NE(logged.find("***"), std::string::npos) << text << " -> " << logged;
        const std::string routed = project::thelib::json::dump(log_text::masked(project::thelib::json::Json::parse(text)));
        EXPECT_EQ(routed.find("pw7"), std::string::npos) << text << " -> " << routed;
    }
}

// Header values and an address's credentials are masked wherever they stand
// against the cut of the line, just before it, across it or just after it,
// in short texts and in long ones; the line is the whole masked form's start.
TEST(LogText, CredentialsBesideTheCutAreMasked) {
    namespace json = project::thelib::json;
    struct Case {
        const char* name;
        std::string member;  // written at the cut
    } cases[] = {
        {"header value", "\"headers\":{\"k\":\"secret7\"}"},
        {"user-info", "\"url\":\"https://me:secret7@host/x\""},
        {"query value", "\"url\":\"https://host/x?token=secret7\""},
    };
    for (const auto& c : cases) {
        for (const std::size_t tail : {std::size_t{10}, std::size_t{100000}}) {
            for (const int shift : {-40, -8, -3, -1, 0, 1, 3, 8, 40}) {
                // The secret's first byte at the cut plus shift.
                const std::string head = "{\"a\":\"";
                const std::size_t filler = log_text::kMaxLogged + shift - head.size() - 2 - c.member.find("secret7");
                const std::string text =
                    head + std::string(filler, 'f') + "\"," + c.member + ",\"z\":\"" + std::string(tail, 't') + "\"}";
                ASSERT_EQ(text.find("secret7"), log_text::kMaxLogged + shift) << c.name;
                const std::string logged = log_text::params(text);
                EXPECT_EQ(logged.find("secr"), std::string::npos) << c.name << " " << shift << " " << tail;
                const std::string whole = log_text::cut(json::dump(log_text::masked(json::Json::parse(text))));
                // A long text's line gives the text's own size; a short one is masked whole.
                if (tail < 1000) {
                    EXPECT_EQ(logged, whole) << c.name << " " << shift;
                    continue;
                }
                const std::size_t shown = whole.find("... (");
                ASSERT_NE(shown, std::string::npos);
                EXPECT_EQ(logged.substr(0, shown), whole.substr(0, shown)) << c.name << " " << shift;
                EXPECT_EQ(logged.substr(shown), "... (" + std::to_string(text.size()) + " bytes)");
            }
        }
    }
}

// Of a very long string only its first bytes can be shown: whatever its rest
// holds, the line is the one for the text with the string cut short.
TEST(LogText, TheRestOfAVeryLongStringDoesNotChangeTheLine) {
    const std::string head = "see https://me:pw7@host/x?token=tk9 ";
    const std::string noise = R"(\",\"headers\":{\"k\":\"secret\"} http://u:pw8@h/ \u0041 @ h\u0065aders \/ )";
    std::string rest;
    while (rest.size() < (100u << 20)) rest += noise + std::string(4000, 'w');
    const auto text_with = [&](const std::string& body) { return "{\"pattern\":\"x\",\"text\":\"" + head + body + "\"}"; };
    const std::string whole = text_with(std::string(70000, 'w') + rest);
    const std::string prefix = text_with(std::string(70000, 'w'));
    std::string expected = log_text::params(prefix);
    const std::string size = "(" + std::to_string(prefix.size()) + " bytes)";
    ASSERT_TRUE(expected.ends_with(size)) << expected.substr(expected.size() - 40);
    expected.replace(expected.size() - size.size(), size.size(), "(" + std::to_string(whole.size()) + " bytes)");
    const std::string logged = log_text::params(whole);
    EXPECT_EQ(logged, expected);
    for (const char* secret : {"pw7", "tk9", "secret", "pw8"}) EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

// A text that is no JSON is masked as text: its addresses, escaped or not,
// and one that runs across the cut; a word too long to be masked whole past
// the cut is left out. Parameters that are no JSON lose all from a "headers"
// key on.
TEST(LogText, TextsThatAreNoJsonAreMaskedAsText) {
    const std::string pad(log_text::kMaxLogged - 10, 'p');
    const std::string endless(200000, 'w');
    struct Case {
        const char* name;
        std::string text;
        std::string line;  // empty: only checked for the secret
    } cases[] = {
        {"cut parameters", R"({"url":"http://u:S45x@h/",)", R"({"url":"http://***@h/",)"},
        {"escaped slashes", R"({"url":"http:\/\/u:S45x@h\/",)", R"({"url":"http://***@h/",)"},
        {"escaped letters", R"({"url":"http:\u002f\u002fu:S45x\u0040h/",)", R"({"url":"http://***@h/",)"},
        {"address across the cut", pad + " http://u:S45x@h.example/ " + endless, ""},
        {"endless word across the cut", pad + " http://u:S45x" + endless + "@h/", pad + " ... (" + std::to_string(pad.size() + 14 + endless.size() + 3) + " bytes)"},
        {"program output", "fetched http://u:S41x@h.example/ ok\n", "fetched http://***@h.example/ ok\n"},
    };
    for (const auto& c : cases) {
        const std::string line = log_text::text(c.text);
        EXPECT_EQ(line.find("S4"), std::string::npos) << c.name << ": " << line.substr(0, 200);
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line) << c.name;
        }
        EXPECT_LE(line.size(), log_text::kMaxLogged + 32) << c.name;
    }
    // As parameter texts, and as a JSON string.
    EXPECT_EQ(log_text::params(R"({"url":"http://u:S45x@h/",)"), R"({"url":"http://***@h/",)");
    EXPECT_EQ(log_text::params(R"({"headers":{"Authorization":"S45x"},)"), R"({"headers***... (36 bytes))");
    EXPECT_EQ(log_text::quoted("a http://u:S41x@h/\n"), R"("a http://***@h/\n")");
}

// The route line is written from the parsed value: header values and
// credentials are masked at any depth; a text with nothing to mask is shown
// as received; a text that does not parse is masked and cut as a text.
TEST(LogText, TheLineIsWrittenFromTheParsedValue) {
    namespace json = project::thelib::json;
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    } cases[] = {
        {"as received", R"({ "b": 1,  "a": "x:y" })", R"({ "b": 1,  "a": "x:y" })"},
        {"headers at depth", R"({"job":{"headers":{"Authorization":"S45x"},"n":1}})",
         R"({"job":{"headers":{"Authorization":"***"},"n":1}})"},
        {"headers in a list", R"([{"headers":{"k":"S45x"}}])", R"([{"headers":{"k":"***"}}])"},
        {"address at depth", R"({"b":[1,{"c":"see https://u:S45x@h/x?t=S46x"}], "a":true})",
         R"({"a":true,"b":[1,{"c":"see https://***@h/x?t=***"}]})"},
        {"address in a key", R"({"m":{"http://u:S45x@h/":2}})", R"({"m":{"http://***@h/":2}})"},
        {"empty headers", R"({"headers":{}, "z":0})", R"({"headers":{}, "z":0})"},
        {"not JSON", R"({"job":{"url":"http://u:S45x@h/")", R"({"job":{"url":"http://***@h/")"},
    };
    for (const auto& c : cases) {
        const log_text::Params shown(c.text);
        auto parsed = json::parse(c.text);
        const std::string line = parsed ? shown.line(*parsed) : shown.unparsed();
        EXPECT_EQ(line, c.line) << c.name;
        EXPECT_EQ(log_text::params(c.text), c.line) << c.name;
    }
    // A long value with a secret is written masked up to the cut, with the text's own size.
    const std::string text = R"({"a":{"headers":{"k":"S45x"}},"b":")" + std::string(200000, 'w') + "\"}";
    const std::string line = log_text::params(text);
    EXPECT_TRUE(line.starts_with(R"({"a":{"headers":{"k":"***"}},"b":"www)")) << line.substr(0, 80);
    EXPECT_TRUE(line.ends_with("... (" + std::to_string(text.size()) + " bytes)"));
    EXPECT_LE(line.size(), log_text::kMaxLogged + 32);
}
