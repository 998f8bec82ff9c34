#pragma once
// A fast reader for well-formed JSON texts: long strings are copied in runs
// instead of byte by byte. It answers nothing for any text it does not take
// as nlohmann's parser would (errors, deep nesting, a byte-order mark...),
// and the caller then parses with nlohmann, which gives the error text.
#include <optional>
#include <string_view>

#include "thelib/text/json_value.h"

namespace project::thelib::json_fast {

// Where the next byte that a JSON string escapes is: '"', '\\' or a control
// character (end when none is left). Other bytes, non-ASCII ones included, pass.
const char* plain_run(const char* p, const char* end);

// The same value nlohmann's parser gives, or nothing.
std::optional<nlohmann::json> parse(std::string_view text, int max_depth);
// The same, for a text the caller gives up: the first string value of 64 KiB
// or more takes the text's buffer (decoded in place) instead of a copy. The
// text is unchanged when nothing is answered. A text known to be valid
// UTF-8 (valid_utf8) is not checked for it again.
std::optional<nlohmann::json> parse_owned(std::string& text, int max_depth, bool valid_utf8 = false);

}  // namespace project::thelib::json_fast
