#pragma once
// Parameter texts as log lines carry them: bounded, so that one large call
// cannot write a record of its own size.
#include <cstddef>
#include <string>
#include <string_view>

#include "thelib/text/json.h"

namespace project::thelib::log_text {

inline constexpr std::size_t kMaxLogged = 4096;

// The first 4 KiB (whole characters) and "... (<n> bytes)" when longer.
std::string cut(std::string_view text);
// A call's parameter text as its lines show it: made before the text is
// given up to its parse, it keeps only what a line can show of it.
class Params {
public:
    explicit Params(std::string_view text);
    // The line of the parsed value: the text as received, cut, when nothing
    // in it is masked; else the masked value, cut, with the text's size.
    std::string line(const json::Json& parsed) const;
    // The line of a text that did not parse: masked as a text, then cut.
    std::string unparsed() const;

private:
    std::string head_;
    std::size_t size_;
};
// The same for a text parsed here, where the caller has no parsed value.
std::string params(std::string_view params_text);
// The parameters with the values of every "headers" object and the URLs'
// credentials in any of their texts, keys included, masked, at any depth.
json::Json masked(const json::Json& params);
// A parsed value for a line: masked, in the debug rendering, cut.
std::string value(const json::Json& params);
// Any other text from outside (a program's output, an error that quotes its
// input): the addresses in what can be shown masked, then cut. JSON escapes
// of plain characters are read first, so that "\/" cannot hide an address.
// A parameter text that is no JSON is masked so by params(), and all of it
// from a "headers" key on is left out.
std::string text(std::string_view text);
// The same, written as a JSON string.
std::string quoted(std::string_view text);
// The URL with its user-info and the values of its query and fragment as
// "***"; the rest (scheme, host, path, parameter names) as it was. The URL is
// read as libcurl reads it: "http:/u:p@h", "http:///u:p@h" and "http:u:p@h"
// all carry credentials, and a text without a scheme is an address too.
std::string url(std::string_view url);
// The same for every address that a text holds, each found by its "scheme:".
std::string address_text(std::string_view text);

}  // namespace project::thelib::log_text
