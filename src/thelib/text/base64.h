#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
#include <string>
#include <string_view>

#include "thelib/base/result.h"

namespace project::thelib::base64 {

std::string encode(std::string_view bytes);
// Canonical padded input only: no white space, a length that is a multiple
// of four, padding where needed and no non-zero leftover bits.
Result<std::string> decode(std::string_view text);

}  // namespace project::thelib::base64
