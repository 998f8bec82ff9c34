#pragma once
#include <string>
#include <string_view>

namespace project::thelib::text_case {

// Full Unicode lower-casing with the root locale, whatever the user's locale.
// Invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view text);
// A-Z and a-z only; every other byte stays.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace project::thelib::text_case
