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
