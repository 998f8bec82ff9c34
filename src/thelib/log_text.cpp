#include "thelib/log_text.h"

#include <cstring>

#include "thelib/json.h"

namespace project::thelib::log_text {

std::string cut(std::string_view text) {
    if (text.size() <= kMaxLogged) return std::string(text);
    std::size_t end = kMaxLogged;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string params(const std::string& params_text) {
    // Only a text naming headers can change; the others are cut without a copy.
    // memmem: a long text holds many 'h's, which a first-byte search stops at.
    constexpr std::string_view key = "headers";
    if (!::memmem(params_text.data(), params_text.size(), key.data(), key.size())) return cut(params_text);
    return cut(json::masked_text_for_log(params_text));
}

}  // namespace project::thelib::log_text
