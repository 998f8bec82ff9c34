#include "thelib/text/log_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "thelib/text/json.h"
#include "thelib/text/pieces.h"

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

// Of a string that runs past a line, at most this many bytes more are read
// to find where an address across the cut ends, so that it is masked whole.
constexpr std::size_t kKeptOfString = 6 * kMaxLogged;
// A masked parameter value is written whole up to this size; a longer one
// only up to it, with the size of the text as received.
constexpr std::size_t kWrittenWhole = 64u << 10;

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

bool holds_credentials(std::string_view text);
bool ends_address(char c);

bool is_headers(const std::string& key, const json::Json& value) {
    return key == "headers" && value.is_object() && !value.empty();
}

// Whether masking would change anything in the value, at any depth.
bool needs_mask(const json::Json& value) {
    if (value.is_string()) return holds_credentials(value.get_ref<const std::string&>());
    if (value.is_array()) return std::ranges::any_of(value, needs_mask);
    if (!value.is_object()) return false;
    for (const auto& [key, item] : value.get_ref<const json::Json::object_t&>())
        if (is_headers(key, item) || holds_credentials(key) || needs_mask(item)) return true;
    return false;
}

// The masked value as json::dump() writes it, up to about `room` bytes: of
// a string longer than what is left, only its first bytes are masked and
// written, so a long value costs what its line shows.
class MaskedDump {
public:
    explicit MaskedDump(std::size_t room) : room_(room) {}

    void value(const json::Json& v) {
        if (full()) return;
        switch (v.type()) {
        case json::Json::value_t::object: {
            out_ += '{';
            bool first = true;
            for (const auto& [key, item] : v.get_ref<const json::Json::object_t&>()) {
                if (full()) return;
                if (!first) out_ += ',';
                first = false;
                put_text(key);
                out_ += ':';
                if (is_headers(key, item)) value(hidden(item));
                else value(item);
            }
            out_ += '}';
            return;
        }
        case json::Json::value_t::array: {
            out_ += '[';
            bool first = true;
            for (const auto& item : v) {
                if (full()) return;
                if (!first) out_ += ',';
                first = false;
                value(item);
            }
            out_ += ']';
            return;
        }
        case json::Json::value_t::string: put_text(v.get_ref<const std::string&>()); return;
        default: out_ += json::dump(v); return;
        }
    }

    // Everything was written.
    bool whole() const { return whole_ && out_.size() <= room_; }
    const std::string& written() const { return out_; }

private:
    bool full() {
        if (out_.size() <= room_) return false;
        whole_ = false;
        return true;
    }

    static json::Json hidden(const json::Json& headers) {
        json::Json out = json::Json::object();
        for (const auto& [key, v] : headers.items()) out[key] = "***";
        return out;
    }

    void put_text(std::string_view s) {
        const std::size_t left = room_ + 1 - out_.size();
        if (s.size() <= left) {
            json::append_quoted(out_, address_text(s));
            return;
        }
        // Cut past the address that runs across, and read further when
        // masking made the part shorter than what is left.
        std::string masked;
        for (std::size_t n = left;; n *= 2) {
            std::size_t end = std::min(n, s.size());
            while (end < s.size() && !ends_address(s[end])) ++end;
            masked = address_text(s.substr(0, end));
            if (end == s.size()) break;
            if (masked.size() >= left) {
                whole_ = false;
                break;
            }
        }
        json::append_quoted(out_, masked);
    }

    const std::size_t room_;
    std::string out_;
    bool whole_ = true;
};

// A parameter text that is no JSON, masked as text.
std::string unparsed(std::string_view head, std::size_t size);

}  // namespace

Params::Params(std::string_view text)
    : head_(text.substr(0, std::min(text.size(), kMaxLogged + kKeptOfString))), size_(text.size()) {}

std::string Params::line(const json::Json& parsed) const {
    // The text as received where nothing in it is secret; what is, is
    // written from the masked value, keys in byte order.
    if (!needs_mask(parsed)) return cut_with_size(head_, size_);
    MaskedDump dump(kWrittenWhole);
    dump.value(parsed);
    return dump.whole() ? cut(dump.written()) : cut_with_size(dump.written(), size_);
}

std::string Params::unparsed() const { return log_text::unparsed(head_, size_); }

std::string params(std::string_view text) {
    const Params shown(text);
    auto parsed = json::parse(text);
    return parsed ? shown.line(*parsed) : shown.unparsed();
}

json::Json masked(const json::Json& params) {
    if (params.is_string()) return address_text(params.get_ref<const std::string&>());
    if (params.is_array()) {
        json::Json out = json::Json::array();
        for (const auto& item : params) out.push_back(masked(item));
        return out;
    }
    if (!params.is_object()) return params;
    json::Json out = json::Json::object();
    for (const auto& [key, item] : params.get_ref<const json::Json::object_t&>()) {
        json::Json& slot = out[address_text(key)];
        if (is_headers(key, item)) {
            slot = json::Json::object();
            for (const auto& [name, v] : item.items()) slot[address_text(name)] = "***";
        } else {
            slot = masked(item);
        }
    }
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

// A long text's colons are looked for in pieces at once: every parameter
// text is searched so before its line is written.
std::size_t next_colon(std::string_view text, std::size_t from) {
    if (!pieces::is_long(text.size() - from)) return text.find(':', from);
    const std::size_t at = pieces::first_hit(from, text.size(), [&](std::size_t begin, std::size_t end) {
        const void* hit = std::memchr(text.data() + begin, ':', end - begin);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : end;
    });
    return at < text.size() ? at : std::string_view::npos;
}

// Every address in a text, found by its "scheme:"; with `guess`, a text
// that begins without one is read as an address all the same (libcurl then
// takes http). With `only_look`, nothing is written: the answer is whether
// an address would change.
bool mask_text(std::string& out, std::string_view text, bool guess, bool only_look) {
    std::string piece;
    std::size_t done = 0, from = 0;
    while (true) {
        const std::size_t colon = next_colon(text, from);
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
        if (only_look) {
            piece.clear();
            mask_address(piece, text, begin, colon, end);
            if (piece != text.substr(begin, end - begin)) return true;
        } else {
            out.append(text.substr(done, begin - done));
            mask_address(out, text, begin, colon, end);
        }
        done = from = end;
    }
    if (done == 0 && guess) {
        std::size_t end = 0;
        while (end < text.size() && !ends_address(text[end])) ++end;
        mask_address(out, text, 0, std::string_view::npos, end);
        done = end;
    }
    if (!only_look) out.append(text.substr(done));
    return false;
}

std::string mask_text(std::string_view text, bool guess) {
    std::string out;
    mask_text(out, text, guess, false);
    return out;
}

bool holds_credentials(std::string_view text) {
    std::string unused;
    return mask_text(unused, text, false, true);
}

// Where a text for a line may end: the first kMaxLogged bytes, and the rest
// of an address that runs past them, so that it is masked whole. An address
// that does not end within kKeptOfString more is left out from its start.
// The text may be the first bytes of one of `size` bytes.
std::size_t shown_end(std::string_view text, std::size_t size) {
    if (text.size() <= kMaxLogged) return text.size();
    const std::size_t reach = std::min(text.size(), kMaxLogged + kKeptOfString);
    std::size_t end = kMaxLogged;
    while (end < reach && !ends_address(text[end])) ++end;
    if (end < reach || end == size) return end;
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
std::pair<std::string, bool> shown(std::string_view text, bool parameters, std::size_t size) {
    const std::size_t end = shown_end(text, size);
    std::string part = text.find('\\') == std::string_view::npos ? std::string(text.substr(0, end)) : unescaped(text.substr(0, end));
    bool whole = end == size;
    if (const std::size_t key = parameters ? part.find("headers") : std::string::npos; key != std::string::npos) {
        part.resize(key + 7);
        part += "***";
        whole = false;
    }
    part = address_text(part);
    return {std::move(part), whole};
}

// The line's text with the size of the whole when it is cut.
std::string noted(std::string shown_text, bool whole, std::size_t of) {
    if (whole) return cut(shown_text);
    std::string out = cut_with_size(shown_text, of);
    if (shown_text.size() <= kMaxLogged) out += "... (" + std::to_string(of) + " bytes)";
    return out;
}

std::string unparsed(std::string_view head, std::size_t size) {
    auto [part, whole] = shown(head, true, size);
    return noted(std::move(part), whole, size);
}

}  // namespace

std::string text(std::string_view text) {
    auto [part, whole] = shown(text, false, text.size());
    return noted(std::move(part), whole, text.size());
}

std::string quoted(std::string_view text) {
    auto [part, whole] = shown(text, false, text.size());
    return noted(json::quoted(part), whole, text.size());
}

std::string value(const json::Json& params) { return cut(json::debug(masked(params))); }

std::string url(std::string_view text) { return mask_text(text, true); }

std::string address_text(std::string_view text) { return mask_text(text, false); }

}  // namespace project::thelib::log_text
