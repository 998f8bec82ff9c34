#pragma once
#include <string>
#include <string_view>

namespace project::thelib::utf8 {

bool is_valid(std::string_view s);
// Invalid sequences become U+FFFD.
std::string lossy(std::string_view s);

}  // namespace project::thelib::utf8
