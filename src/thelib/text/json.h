#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/text/json_value.h"

namespace project::thelib::json {

using Json = nlohmann::json;

// Compact text, keys in byte order, invalid UTF-8 replaced. A binary value is
// written as the array of its bytes' numbers, 0-255: bytes answered that way
// need no JSON value of their own each.
std::string dump(const Json& value);
// Two-space indented text, as the settings files are written.
std::string dump_pretty(const Json& value);
// Exactly one JSON value with only white space after it.
Result<Json> parse(std::string_view text);
// The same for a text given up: a long string value keeps the text's buffer
// instead of being copied out of it.
Result<Json> parse_owned(std::string text);
// The same for the value of a JSON string that was parsed: valid UTF-8
// already, so its bytes are not checked for it again.
Result<Json> parse_decoded(std::string text);
// A rendering that shows each value with its JSON type: Object {"a": Number(1)}.
std::string debug(const Json& value);

// Objects merge key by key; anything else replaces the target.
void merge_json_value(Json& target, const Json& source);

// ["a", "b"]: texts quoted as in JSON, for log lines.
std::string debug_list(const std::vector<std::string>& items);

// Text of a JSON string escaped as in JSON, without the quotes' omission: "a\"b".
std::string quoted(std::string_view text);
// The same, added to out: dump(Json(text)) without the copy.
void append_quoted(std::string& out, std::string_view text);

}  // namespace project::thelib::json
