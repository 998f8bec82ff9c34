#include "thelib/text/log_text.h"

#include <emmintrin.h>

#include "thelib/text/json.h"

namespace project::thelib::log_text {

std::string cut(std::string_view text) {
    if (text.size() <= kMaxLogged) return std::string(text);
    std::size_t end = kMaxLogged;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

namespace {

// Whether "headers" occurs: sixteen places at a time are tried where both its
// first and its last letter stand, so long texts are passed at memory speed.
bool names_headers(std::string_view text) {
    constexpr std::string_view key = "headers";
    constexpr std::size_t last = key.size() - 1;
    const __m128i first_letter = _mm_set1_epi8(key.front()), last_letter = _mm_set1_epi8(key.back());
    std::size_t i = 0;
    for (; i + last + 16 <= text.size(); i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + last));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_letter), _mm_cmpeq_epi8(b, last_letter))));
        for (; mask != 0; mask &= mask - 1)
            if (text.substr(i + static_cast<std::size_t>(__builtin_ctz(mask)), key.size()) == key) return true;
    }
    return text.find(key, i) != std::string_view::npos;
}

}  // namespace

std::string params(const std::string& params_text) {
    // Only a text naming headers can change; the others are cut without a copy.
    if (!names_headers(params_text)) return cut(params_text);
    return cut(json::masked_text_for_log(params_text));
}

}  // namespace project::thelib::log_text
