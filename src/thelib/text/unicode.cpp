/*
 * Tests code points for Unicode white space and word characters, decodes UTF-8 forwards and
 * backwards with ICU's U8_NEXT and U8_PREV, and builds trimming and splitting on top of these.
 * Positions are byte offsets, and an ill-formed sequence decodes as U+FFFD while the offset still
 * moves past it.
 */
#include "thelib/text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace project::thelib::unicode {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_word_char(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
    // Besides alphabetic code points and join controls, any mark, decimal digit or connector
    // punctuation such as '_' counts, tested through the general-category mask.
    return (U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

char32_t decode_at(std::string_view text, std::size_t i, std::size_t& next) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto len = static_cast<int32_t>(text.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s, pos, len, c);
    next = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t decode_before(std::string_view text, std::size_t i, std::size_t& start) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_PREV(s, 0, pos, c);
    start = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t next = 0;
        if (!is_white_space(decode_at(text, begin, next))) break;
        begin = next;
    }
    while (end > begin) {
        std::size_t start = 0;
        // Decoding backwards from end lets a multi-byte space such as U+3000, which takes three
        // bytes, be dropped whole.
        if (!is_white_space(decode_before(text, end, start))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t piece = 0, i = 0;
    while (i < text.size()) {
        std::size_t next = 0;
        bool space = is_white_space(decode_at(text, i, next));
        if (space) {
            // A piece is pushed only when it holds at least one byte, so "a  b" gives "a" and "b"
            // with no empty piece between them.
            if (i > piece) out.push_back(text.substr(piece, i - piece));
            piece = next;
        }
        i = next;
    }
    if (text.size() > piece) out.push_back(text.substr(piece));
    return out;
}

}  // namespace project::thelib::unicode
