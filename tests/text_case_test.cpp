#include <clocale>

#include <gtest/gtest.h>

#include "thelib/text/text_case.h"

namespace {

using project::thelib::text_case::to_lower;

TEST(TextCase, FullUnicodeLowerCasing) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"PNG", "png"},
        {"", ""},
        {"Jpg-2_X", "jpg-2_x"},
        {"ÄÖÜ", "äöü"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος"},        // final sigma
        {"\xC4\xB0", "i\xCC\x87"},     // U+0130 lengthens to i + combining dot
        {"ǅ", "ǆ"},
        {"ＰＮＧ", "ｐｎｇ"},
        {"日本", "日本"},
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},  // invalid byte becomes U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(TextCase, IndependentOfTheUsersLocale) {
    // A Turkish locale would map I to dotless ı; the root locale never does.
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(to_lower("ICO"), "ico");
    EXPECT_EQ(to_lower("İÇ"), "i\xCC\x87ç");
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
