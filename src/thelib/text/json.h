#pragma once
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "thelib/base/result.h"

namespace project::thelib::json {

using Json = nlohmann::json;

// Compact text, keys in byte order, invalid UTF-8 replaced.
std::string dump(const Json& value);
// Empties the value's arrays and objects, members first. nlohmann's
// destructor moves every member of a container into a list of its own
// before freeing it, which for a large result costs as much fresh memory
// again as the result took.
void release(Json& value);
// Releases the value when its scope is left by an exception. nlohmann's
// destructor of a large container allocates a list as long as it; a
// std::bad_alloc from there while unwinding would end the process.
class ReleaseOnThrow {
public:
    explicit ReleaseOnThrow(Json& value) noexcept : value_(value), uncaught_(std::uncaught_exceptions()) {}
    ReleaseOnThrow(const ReleaseOnThrow&) = delete;
    ReleaseOnThrow& operator=(const ReleaseOnThrow&) = delete;
    ~ReleaseOnThrow() {
        if (std::uncaught_exceptions() > uncaught_) release(value_);
    }

private:
    Json& value_;
    const int uncaught_;
};
// Two-space indented text, as the settings files are written.
std::string dump_pretty(const Json& value);
// Exactly one JSON value with only white space after it.
Result<Json> parse(std::string_view text);
// The same for a text given up: a long string value keeps the text's buffer
// instead of being copied out of it.
Result<Json> parse_owned(std::string text);
// A rendering that shows each value with its JSON type: Object {"a": Number(1)}.
std::string debug(const Json& value);

// Objects merge key by key; anything else replaces the target.
void merge_json_value(Json& target, const Json& source);

// For log lines: the values inside a "headers" object become "***"
// (request headers can carry credentials). Texts without one stay as they are.
Json masked_for_log(const Json& params);
std::string masked_text_for_log(const std::string& params_text);

// ["a", "b"]: texts quoted as in JSON, for log lines.
std::string debug_list(const std::vector<std::string>& items);

// Text of a JSON string escaped as in JSON, without the quotes' omission: "a\"b".
std::string quoted(std::string_view text);
// The same, added to out: dump(Json(text)) without the copy.
void append_quoted(std::string& out, std::string_view text);

}  // namespace project::thelib::json
