#include "thelib/log_text.h"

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
    if (params_text.find("headers") == std::string::npos) return cut(params_text);
    return cut(json::masked_text_for_log(params_text));
}

}  // namespace project::thelib::log_text
