#pragma once
// A fast reader for well-formed JSON texts: long strings are copied in runs
// instead of byte by byte. It answers nothing for any text it does not take
// as nlohmann's parser would (errors, deep nesting, a byte-order mark...),
// and the caller then parses with nlohmann, which gives the error text.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace project::thelib::json_fast {

// The same value nlohmann's parser gives, or nothing.
std::optional<nlohmann::json> parse(std::string_view text, int max_depth);

}  // namespace project::thelib::json_fast
