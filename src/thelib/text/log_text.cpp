#include "thelib/text/log_text.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "thelib/text/pieces.h"
#include "thelib/text/specials.h"
#include "thelib/text/json.h"
#include "thelib/text/json_fast.h"

namespace project::thelib::log_text {

namespace {

// The first kMaxLogged bytes (whole characters) and the size `of` when longer.
std::string cut_with_size(std::string_view text, std::size_t of) {
    if (text.size() <= kMaxLogged) return std::string(text);
    std::size_t end = kMaxLogged;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "... (" + std::to_string(of) + " bytes)";
}

}  // namespace

std::string cut(std::string_view text) { return cut_with_size(text, text.size()); }

namespace {

// Only a text with an "@" (user-info) or a ":/" (query and fragment of an
// address) can change when its addresses are masked.
bool may_hold_address(std::string_view text) {
    return text.find('@') != std::string_view::npos || text.find(":/") != std::string_view::npos;
}

// Whether each of two keys occurs, in one pass: sixteen places at a time are
// tried where a key's first and last letter stand, so long texts are passed
// at memory speed. An escape that could write a letter or a slash of a key
// (\u or \/) counts as both keys: only the decoded text can tell.
std::pair<bool, bool> holds_in(std::string_view text, std::string_view one, std::string_view two) {
    const std::size_t last1 = one.size() - 1, last2 = two.size() - 1;
    const __m128i first1 = _mm_set1_epi8(one.front()), end1 = _mm_set1_epi8(one.back());
    const __m128i first2 = _mm_set1_epi8(two.front()), end2 = _mm_set1_epi8(two.back());
    const __m128i backslash = _mm_set1_epi8('\\'), u = _mm_set1_epi8('u'), slash = _mm_set1_epi8('/');
    const char* p = text.data();
    bool found1 = false, found2 = false;
    std::size_t i = 0;
    for (; i + std::max<std::size_t>({last1, last2, 1}) + 16 <= text.size(); i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, backslash),
                                            _mm_or_si128(_mm_cmpeq_epi8(next, u), _mm_cmpeq_epi8(next, slash)))) != 0) {
            // A backslash may itself be escaped ("\\u"): taken as an escape all the same.
            return {true, true};
        }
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
    for (std::size_t k = i; k + 1 < text.size(); ++k)
        if (text[k] == '\\' && (text[k + 1] == 'u' || text[k + 1] == '/')) return {true, true};
    if (!found1) found1 = text.find(one, i) != std::string_view::npos;
    if (!found2) found2 = text.find(two, i) != std::string_view::npos;
    return {found1, found2};
}

// The same, with a long text passed in pieces at once; each piece reaches
// into the next by a key's length, so a key across a cut is seen.
std::pair<bool, bool> holds(std::string_view text, std::string_view one, std::string_view two) {
    if (!pieces::is_long(text.size())) return holds_in(text, one, two);
    const std::size_t reach = std::max(one.size(), two.size()) - 1;
    std::atomic<bool> found1{false}, found2{false};
    pieces::run(pieces::cut(0, text.size(), pieces::count_for(text.size()), [](std::size_t) { return true; }),
                [&](std::size_t, std::size_t begin, std::size_t end) {
                    const auto [a, b] = holds_in(text.substr(begin, end - begin + reach), one, two);
                    if (a) found1.store(true, std::memory_order_relaxed);
                    if (b) found2.store(true, std::memory_order_relaxed);
                });
    return {found1.load(), found2.load()};
}

// Masks the addresses in every text of the value, keys included, at any
// depth; answers whether one changed.
bool mask_urls(json::Json& doc) {
    if (doc.is_string()) {
        const std::string& text = doc.get_ref<const std::string&>();
        if (!may_hold_address(text)) return false;
        std::string masked = address_text(text);
        if (masked == text) return false;
        doc = std::move(masked);
        return true;
    }
    bool changed = false;
    if (doc.is_array()) {
        for (auto& item : doc) changed = mask_urls(item) || changed;
        return changed;
    }
    if (!doc.is_object()) return false;
    std::vector<std::pair<std::string, std::string>> renamed;
    for (auto& [key, value] : doc.items()) {
        changed = mask_urls(value) || changed;
        if (!may_hold_address(key)) continue;
        if (std::string masked = address_text(key); masked != key) renamed.emplace_back(key, std::move(masked));
    }
    for (auto& [key, masked] : renamed) {
        json::Json value = std::move(doc[key]);
        doc.erase(key);
        doc[masked] = std::move(value);
    }
    return changed || !renamed.empty();
}

}  // namespace

namespace {

// Of each string a long text holds, the first bytes that could reach a log
// line: a string's first kMaxLogged written bytes come from at most six
// times as many (an escape of six bytes writes one character).
constexpr std::size_t kKeptOfString = 6 * kMaxLogged;
constexpr std::size_t kShrinkAbove = 64u << 10;

bool hex_at(std::string_view t, std::size_t i, std::uint32_t& v) {
    if (i + 4 > t.size()) return false;
    v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const char c = t[k];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

// Bytes of the escape or character at t[j] (within a string).
std::size_t unit_at(std::string_view t, std::size_t j) {
    const auto c = static_cast<unsigned char>(t[j]);
    if (c == '\\') {
        std::uint32_t cp = 0;
        if (j + 1 < t.size() && t[j + 1] == 'u' && hex_at(t, j + 2, cp))
            return cp >= 0xD800 && cp <= 0xDBFF && j + 7 < t.size() && t[j + 6] == '\\' && t[j + 7] == 'u' ? 12 : 6;
        return 2;
    }
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    for (std::size_t k = 1; k < n; ++k)
        if (j + k >= t.size() || (static_cast<unsigned char>(t[j + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Where the kept part of the string whose first byte is at `from` ends: at
// its closing quote, or at the first escape or character that ends at or
// past kKeptOfString bytes. Runs without a quote or a backslash are passed
// whole: no character in them runs into the byte after them.
std::size_t kept_end(std::string_view t, std::size_t from) {
    const std::size_t bound = from + kKeptOfString;
    std::size_t j = from;
    while (j < t.size() && j < bound) {
        const std::size_t stop = std::min(t.size(), bound);
        const auto at = static_cast<std::size_t>(specials::quote_or_backslash(t.data() + j, t.data() + stop) - t.data());
        if (at < stop) {
            if (t[at] == '"') return at;
            j = at + unit_at(t, at);
            continue;
        }
        if (stop == t.size()) return stop;
        // The character that holds the bound's last byte: it starts at the
        // nearest byte that is no continuation, when that byte leads as many.
        const std::size_t last = bound - 1;
        for (std::size_t lead = last; lead >= j && lead + 3 >= last; --lead) {
            if (!pieces::char_start(t, lead)) {
                if (lead == j) break;
                continue;
            }
            const std::size_t n = unit_at(t, lead);
            return lead + n > last ? lead + n : bound;
        }
        return bound;
    }
    return j;
}

// What shrunk answers: the text with every string cut to its first
// kKeptOfString bytes (at a whole escape or character); nothing when a string
// does not end, or when what is kept grows past `limit`.
struct Shrunk {
    std::optional<std::string> text;
    bool too_long = false;
};

Shrunk shrunk(std::string_view t, std::size_t limit) {
    std::string out;
    out.reserve(std::min<std::size_t>({t.size(), limit, 1u << 20}));
    std::size_t i = 0;
    while (i < t.size()) {
        if (out.size() > limit) return {std::nullopt, true};
        const std::size_t quote = t.find('"', i);
        if (quote == std::string_view::npos) {
            out.append(t.substr(i));
            break;
        }
        out.append(t.substr(i, quote + 1 - i));
        const std::size_t j = kept_end(t, quote + 1);
        if (j > t.size()) return {};
        out.append(t.substr(quote + 1, j - quote - 1));
        // A long string's end is looked for in pieces at once.
        const char* close = json_fast::unescaped_quote(t.data() + quote + 1, t.data() + t.size());
        if (!close) return {};
        out += '"';
        i = static_cast<std::size_t>(close - t.data()) + 1;
    }
    if (out.size() > limit) return {std::nullopt, true};
    return {std::move(out)};
}

// The masked form of a parameter document: its URLs and header values.
std::optional<std::string> masked_dump(const json::Json& doc, bool headers) {
    json::Json copy = doc;
    const bool masked = mask_urls(copy);
    if (!masked && !(headers && copy.contains("headers"))) return std::nullopt;
    return json::dump(headers ? json::masked_for_log(copy) : copy);
}

}  // namespace

namespace {

// Whether a text may name headers and whether it may hold an address: a
// text with neither is logged as it is.
struct Keys {
    bool headers = false, urls = false;
    bool any() const { return headers || urls; }
};

Keys keys_in(std::string_view text) {
    auto [headers, urls] = holds(text, "headers", ":/");
    // The user-info of an address written without "//" ("http:u:p@h").
    if (!urls) urls = text.find('@') != std::string_view::npos;
    return {headers, urls};
}

// A cut copy that grows past this holds mostly short strings and is about as
// long as the text: the text is then searched for keys first, in pieces at
// once, and copied only when it names one.
constexpr std::size_t kShrunkAtMost = 1u << 20;

// The line of a long text, masked from its cut copy; nothing when the copy is no JSON.
std::optional<std::string> masked_from_copy(const std::string& copy, bool headers, const std::string& text) {
    auto doc = json::parse(copy);
    if (!doc) return std::nullopt;
    auto masked = masked_dump(*doc, headers);
    return masked ? cut_with_size(*masked, text.size()) : cut(text);
}

// A parameter text that is no JSON, masked as text.
std::string unparsed(std::string_view text);

}  // namespace

std::string params(const std::string& params_text) {
    // A long text is masked from a copy with its strings cut to what could
    // be shown, so that its size costs a pass and not a parse; the size
    // given is the text's own. Only what the copy keeps can be shown or
    // masked, so only the copy is searched for keys: the rest of a long
    // string is passed for its closing quote alone. A text that is no JSON
    // is masked as text.
    if (params_text.size() > kShrinkAbove) {
        Shrunk small = shrunk(params_text, kShrunkAtMost);
        if (!small.too_long) {
            if (!small.text) return unparsed(params_text);
            const Keys keys = keys_in(*small.text);
            if (!keys.any()) return cut(params_text);
            if (auto line = masked_from_copy(*small.text, keys.headers, params_text)) return std::move(*line);
            return unparsed(params_text);
        }
    }
    // Only a text naming headers or holding an address can change; the others are cut without a copy.
    const auto [headers, urls] = keys_in(params_text);
    if (!headers && !urls) return cut(params_text);
    if (params_text.size() > kShrinkAbove) {
        if (auto small = shrunk(params_text, params_text.size()).text)
            if (auto line = masked_from_copy(*small, headers, params_text)) return std::move(*line);
    }
    auto doc = json::parse(params_text);
    if (!doc) return unparsed(params_text);
    if (!urls) return doc->is_object() && doc->contains("headers") ? cut(json::dump(json::masked_for_log(*doc))) : cut(params_text);
    const bool masked = mask_urls(*doc);
    // The key is looked up decoded: it may be written with escapes.
    if (!masked) return headers && doc->contains("headers") ? cut(json::dump(json::masked_for_log(*doc))) : cut(params_text);
    return cut(json::dump(headers ? json::masked_for_log(*doc) : *doc));
}

json::Json masked(const json::Json& params) {
    json::Json out = json::masked_for_log(params);
    mask_urls(out);
    return out;
}

namespace {

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ends_address(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '`';
}
bool is_http(std::string_view scheme) {
    auto same = [&](std::string_view name) {
        if (scheme.size() != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if ((scheme[i] | 0x20) != name[i]) return false;
        return true;
    };
    return same("http") || same("https");
}

// "a=1&b" as "a=***&***".
void mask_pairs(std::string& out, std::string_view pairs) {
    for (std::size_t from = 0; from <= pairs.size();) {
        std::size_t amp = pairs.find('&', from);
        if (amp == std::string_view::npos) amp = pairs.size();
        const std::string_view pair = pairs.substr(from, amp - from);
        if (from > 0) out += '&';
        if (const std::size_t eq = pair.find('='); eq != std::string_view::npos) out += std::string(pair.substr(0, eq + 1)) + "***";
        else if (!pair.empty()) out += "***";
        from = amp + 1;
    }
}

// Masks the address text[begin, end), whose scheme ends at the colon `colon`
// (npos: no scheme, the address begins with its authority). As libcurl reads
// it: after "scheme:" any number of slashes lead to the authority; without a
// slash the scheme is guessed and the authority starts at the text itself
// ("http:u:p@h" sends user "http", password "u:p"). The user-info is all up to
// the authority's last "@"; the query and the fragment are cut at "&" and
// each value masked.
void mask_address(std::string& out, std::string_view text, std::size_t begin, std::size_t colon, std::size_t end) {
    const bool slashed = colon != std::string_view::npos && colon + 1 < end && text[colon + 1] == '/';
    std::size_t authority = begin;
    if (slashed)
        for (authority = colon + 1; authority < end && text[authority] == '/';) ++authority;
    std::size_t authority_end = text.find_first_of("/?#", authority);
    if (authority_end == std::string_view::npos || authority_end > end) authority_end = end;
    const std::size_t at = text.substr(authority, authority_end - authority).rfind('@');
    if (at != std::string_view::npos) {
        out.append(text.substr(begin, authority - begin));
        out += "***";
        out.append(text.substr(authority + at, authority_end - authority - at));
    } else {
        out.append(text.substr(begin, authority_end - begin));
    }
    const bool address = slashed || at != std::string_view::npos ||
                         (colon != std::string_view::npos && is_http(text.substr(begin, colon - begin)));
    if (!address) {
        out.append(text.substr(authority_end, end - authority_end));
        return;
    }
    std::size_t fragment = text.find('#', authority_end);
    if (fragment == std::string_view::npos || fragment > end) fragment = end;
    std::size_t query = text.find('?', authority_end);
    if (query == std::string_view::npos || query > fragment) query = fragment;
    out.append(text.substr(authority_end, query - authority_end));
    if (query < fragment) {
        out += '?';
        mask_pairs(out, text.substr(query + 1, fragment - query - 1));
    }
    if (fragment < end) {
        out += '#';
        mask_pairs(out, text.substr(fragment + 1, end - fragment - 1));
    }
}

// Every address in a text, found by its "scheme:"; with `guess`, a text
// that begins without one is read as an address all the same (libcurl then
// takes http).
std::string mask_text(std::string_view text, bool guess) {
    std::string out;
    std::size_t done = 0, from = 0;
    while (true) {
        const std::size_t colon = text.find(':', from);
        if (colon == std::string_view::npos) break;
        std::size_t begin = colon;
        while (begin > done && scheme_char(text[begin - 1])) --begin;
        while (begin < colon && !letter(text[begin])) ++begin;
        if (begin == colon) {
            from = colon + 1;
            continue;
        }
        std::size_t end = colon;
        while (end < text.size() && !ends_address(text[end])) ++end;
        out.append(text.substr(done, begin - done));
        mask_address(out, text, begin, colon, end);
        done = from = end;
    }
    if (done == 0 && guess) {
        std::size_t end = 0;
        while (end < text.size() && !ends_address(text[end])) ++end;
        mask_address(out, text, 0, std::string_view::npos, end);
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

// Where a text for a line may end: the first kMaxLogged bytes, and the rest
// of an address that runs past them, so that it is masked whole. An address
// that does not end within kKeptOfString more is left out from its start.
std::size_t shown_end(std::string_view text) {
    if (text.size() <= kMaxLogged) return text.size();
    const std::size_t reach = std::min(text.size(), kMaxLogged + kKeptOfString);
    std::size_t end = kMaxLogged;
    while (end < reach && !ends_address(text[end])) ++end;
    if (end < reach || end == text.size()) return end;
    std::size_t start = kMaxLogged;
    while (start > 0 && !ends_address(text[start - 1])) --start;
    return start;
}

// \/ and the \u escapes of printable ASCII as the characters they stand for;
// other escapes stay as they are.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = 0;
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[i + 1] == '/') {
            out += '/';
            ++i;
        } else if (text[i + 1] == 'u' && hex_at(text, i + 2, cp) && cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
            i += 5;
        } else {
            out.append(text.substr(i, 2));  // an escaped backslash is not read again
            ++i;
        }
    }
    return out;
}

// The masked part of a text that a line shows, and whether it is all of it.
// In parameters that are no JSON, header values cannot be told apart: all
// from a "headers" key on is left out.
std::pair<std::string, bool> shown(std::string_view text, bool parameters) {
    const std::size_t end = shown_end(text);
    std::string part = text.find('\\') == std::string_view::npos ? std::string(text.substr(0, end)) : unescaped(text.substr(0, end));
    bool whole = end == text.size();
    if (const std::size_t key = parameters ? part.find("headers") : std::string::npos; key != std::string::npos) {
        part.resize(key + 7);
        part += "***";
        whole = false;
    }
    if (may_hold_address(part)) part = address_text(part);
    return {std::move(part), whole};
}

// The line's text with the size of the whole when it is cut.
std::string noted(std::string shown_text, bool whole, std::size_t of) {
    if (whole) return cut(shown_text);
    std::string out = cut_with_size(shown_text, of);
    if (shown_text.size() <= kMaxLogged) out += "... (" + std::to_string(of) + " bytes)";
    return out;
}

std::string unparsed(std::string_view text) {
    auto [part, whole] = shown(text, true);
    return noted(std::move(part), whole, text.size());
}

}  // namespace

std::string text(std::string_view text) {
    auto [part, whole] = shown(text, false);
    return noted(std::move(part), whole, text.size());
}

std::string quoted(std::string_view text) {
    auto [part, whole] = shown(text, false);
    return noted(json::quoted(part), whole, text.size());
}

std::string value(const json::Json& params) { return cut(json::debug(masked(params))); }

std::string url(std::string_view text) { return mask_text(text, true); }

std::string address_text(std::string_view text) { return mask_text(text, false); }

}  // namespace project::thelib::log_text
