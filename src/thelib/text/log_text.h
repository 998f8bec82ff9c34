#pragma once
// Parameter texts as log lines carry them: bounded, so that one large call
// cannot write a record of its own size.
#include <cstddef>
#include <string>
#include <string_view>

namespace project::thelib::log_text {

inline constexpr std::size_t kMaxLogged = 4096;

// The first 4 KiB (whole characters) and "... (<n> bytes)" when longer.
std::string cut(std::string_view text);
// A call's parameter text: header values masked, then cut.
std::string params(const std::string& params_text);

}  // namespace project::thelib::log_text
