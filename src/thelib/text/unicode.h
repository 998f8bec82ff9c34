#pragma once
// Unicode character properties over UTF-8 texts.
#include <string>
#include <string_view>
#include <vector>

namespace project::thelib::unicode {

// The White_Space property.
bool is_white_space(char32_t c);
// Word characters as the regular-expression word boundary sees them:
// alphabetic, marks, decimal digits, connector punctuation, join controls.
bool is_word_char(char32_t c);

// The character that starts at byte i (U+FFFD for an invalid sequence) and
// where the next one starts.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& next);
// The character that ends at byte i, and where it starts.
char32_t decode_before(std::string_view text, std::size_t i, std::size_t& start);

// Without leading and trailing white space.
std::string_view trim(std::string_view text);
// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace project::thelib::unicode
