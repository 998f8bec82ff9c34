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
// A call's parameter text: header values and the credentials of the URLs it
// holds masked, then cut.
std::string params(const std::string& params_text);
// The parameters with header values and the URLs' credentials masked.
json::Json masked(const json::Json& params);
// The URL with its user-info and the values of its query as "***"; the rest
// (scheme, host, path, parameter names, fragment) as it was.
std::string url(std::string_view url);

}  // namespace project::thelib::log_text
