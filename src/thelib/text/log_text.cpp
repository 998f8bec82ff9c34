#include "thelib/text/log_text.h"

#include <emmintrin.h>

#include <algorithm>
#include <utility>

#include "thelib/text/json.h"

namespace project::thelib::log_text {

std::string cut(std::string_view text) {
    if (text.size() <= kMaxLogged) return std::string(text);
    std::size_t end = kMaxLogged;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

namespace {

// Whether each of two keys occurs, in one pass: sixteen places at a time are
// tried where a key's first and last letter stand, so long texts are passed
// at memory speed.
std::pair<bool, bool> holds(std::string_view text, std::string_view one, std::string_view two) {
    const std::size_t last1 = one.size() - 1, last2 = two.size() - 1;
    const __m128i first1 = _mm_set1_epi8(one.front()), end1 = _mm_set1_epi8(one.back());
    const __m128i first2 = _mm_set1_epi8(two.front()), end2 = _mm_set1_epi8(two.back());
    const char* p = text.data();
    bool found1 = false, found2 = false;
    std::size_t i = 0;
    for (; i + std::max(last1, last2) + 16 <= text.size(); i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        auto mask1 = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(a, first1), _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + last1)), end1))));
        auto mask2 = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(a, first2), _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + last2)), end2))));
        if ((mask1 | mask2) == 0) continue;
        for (; mask1 != 0 && !found1; mask1 &= mask1 - 1)
            found1 = text.substr(i + static_cast<std::size_t>(__builtin_ctz(mask1)), one.size()) == one;
        for (; mask2 != 0 && !found2; mask2 &= mask2 - 1)
            found2 = text.substr(i + static_cast<std::size_t>(__builtin_ctz(mask2)), two.size()) == two;
        if (found1 && found2) return {true, true};
    }
    if (!found1) found1 = text.find(one, i) != std::string_view::npos;
    if (!found2) found2 = text.find(two, i) != std::string_view::npos;
    return {found1, found2};
}

// Masks the URLs among the object's text members; answers whether one changed.
bool mask_urls(json::Json& doc) {
    if (!doc.is_object()) return false;
    bool changed = false;
    for (auto& [key, value] : doc.items()) {
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (text.find("://") == std::string::npos) continue;
        std::string masked = url(text);
        if (masked == text) continue;
        value = std::move(masked);
        changed = true;
    }
    return changed;
}

}  // namespace

std::string params(const std::string& params_text) {
    // Only a text naming headers or holding an address can change; the others are cut without a copy.
    const auto [headers, urls] = holds(params_text, "headers", "://");
    if (!urls) return headers ? cut(json::masked_text_for_log(params_text)) : cut(params_text);
    auto doc = json::parse(params_text);
    if (!doc || !doc->is_object()) return cut(params_text);
    const bool masked = mask_urls(*doc);
    if (!masked) return headers ? cut(json::masked_text_for_log(params_text)) : cut(params_text);
    return cut(json::dump(headers ? json::masked_for_log(*doc) : *doc));
}

json::Json masked(const json::Json& params) {
    json::Json out = json::masked_for_log(params);
    mask_urls(out);
    return out;
}

std::string url(std::string_view text) {
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::string(text);
    const std::size_t host_from = scheme_end + 3;
    std::size_t host_end = text.find_first_of("/?#", host_from);
    if (host_end == std::string_view::npos) host_end = text.size();
    std::string out(text.substr(0, host_from));
    const std::string_view authority = text.substr(host_from, host_end - host_from);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) out += "***" + std::string(authority.substr(at));
    else out += authority;
    const std::size_t query = text.find('?', host_end);
    const std::size_t fragment = text.find('#', host_end);
    if (query == std::string_view::npos || (fragment != std::string_view::npos && fragment < query)) {
        out += text.substr(host_end);
        return out;
    }
    out += text.substr(host_end, query + 1 - host_end);
    const std::size_t query_end = fragment == std::string_view::npos ? text.size() : fragment;
    const std::string_view query_text = text.substr(query + 1, query_end - query - 1);
    for (std::size_t from = 0; from <= query_text.size();) {
        std::size_t amp = query_text.find('&', from);
        if (amp == std::string_view::npos) amp = query_text.size();
        const std::string_view pair = query_text.substr(from, amp - from);
        if (from > 0) out += '&';
        if (const std::size_t eq = pair.find('='); eq != std::string_view::npos) out += std::string(pair.substr(0, eq + 1)) + "***";
        else if (!pair.empty()) out += "***";
        from = amp + 1;
    }
    out += text.substr(query_end);
    return out;
}

}  // namespace project::thelib::log_text
