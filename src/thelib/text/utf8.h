#pragma once
#include <string>
#include <string_view>

namespace project::thelib::utf8 {

bool is_valid(std::string_view s);
// The same answer, one sequence at a time (what the fast check must agree with).
bool is_valid_bytewise(std::string_view s);
// Invalid sequences become U+FFFD.
std::string lossy(std::string_view s);

}  // namespace project::thelib::utf8
