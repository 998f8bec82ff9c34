#include "thelib/text/json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "thelib/base/os_error.h"
#include "thelib/text/json_fast.h"
#include "thelib/text/utf8.h"

namespace project::thelib::json {

namespace {

// nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
std::string reader_error_text(const std::exception& e) {
    std::string what = e.what();
    if (!what.empty() && what[0] == '[') {
        auto close = what.find("] ");
        if (close != std::string::npos) return what.substr(close + 2);
    }
    return what;
}

void render_debug(const Json& v, std::string& out) {
    switch (v.type()) {
    case Json::value_t::null: out += "Null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        out += "Number(" + dump(v) + ")";
        break;
    case Json::value_t::string: out += "String(" + dump(v) + ")"; break;
    case Json::value_t::array: {
        out += "Array [";
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ", ";
            first = false;
            render_debug(item, out);
        }
        out += "]";
        break;
    }
    case Json::value_t::object: {
        out += "Object {";
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first) out += ", ";
            first = false;
            out += json::quoted(key);
            out += ": ";
            render_debug(item, out);
        }
        out += "}";
        break;
    }
    default: out += dump(v); break;
    }
}

// Deeper documents are refused before parsing: rendering, dumping and
// walking them recurse once per level.
constexpr int kMaxDepth = 128;

std::optional<std::string> too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    std::size_t line = 1, column = 0;
    for (char c : text) {
        ++column;
        if (c == '\n') ++line, column = 0;
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

// nlohmann's reader takes a NUL byte between tokens for the end of the
// input, so a value followed by one parses. Such a text is refused with the
// error the reader gives for any other stray byte in that place, at the
// NUL's own line and column.
std::string nul_after_value_error(std::string_view text, std::size_t nul) {
    const std::string_view before = text.substr(0, nul);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; expected end of input";
}

// nlohmann's reader, for the texts the fast one does not take.
Result<Json> parse_slowly(std::string_view text) {
    if (auto deep = too_deep(text)) return fail(*deep);
    // A parse that succeeds with a NUL in the text stopped at it: inside a
    // string or within the value, the NUL fails the parse itself.
    const auto nul = text.find('\0');
    try {
        Json value = Json::parse(text.begin(), text.end());
        if (nul != std::string_view::npos) return fail(nul_after_value_error(text, nul));
        return value;
    } catch (const std::exception& e) {
        return fail(reader_error_text(e));
    }
}

}  // namespace

namespace {

// [137,80,…]: the bytes' numbers written straight into the text, with room
// made once for them and for what usually follows (the reply's other keys).
void append_byte_numbers(std::string& out, const Json::binary_t& bytes) {
    std::size_t n = bytes.empty() ? 2 : bytes.size() + 1;
    for (const std::uint8_t b : bytes) n += b >= 100 ? 3 : b >= 10 ? 2 : 1;
    const std::size_t at = out.size();
    out.reserve(at + n + 4096);
    out.resize_and_overwrite(at + n, [&](char* p, std::size_t) {
        char* w = p + at;
        *w++ = '[';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i) *w++ = ',';
            const std::uint8_t b = bytes[i];
            if (b >= 100) *w++ = static_cast<char>('0' + b / 100);
            if (b >= 10) *w++ = static_cast<char>('0' + b / 10 % 10);
            *w++ = static_cast<char>('0' + b % 10);
        }
        *w++ = ']';
        return at + n;
    });
}

// nlohmann's compact dump, with strings quoted by append_quoted (which
// writes the same bytes) and the other scalars left to nlohmann.
void dump_to(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            append_quoted(out, key);
            out += ':';
            dump_to(out, item);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_ref<const Json::array_t&>()) {
            if (!first) out += ',';
            first = false;
            dump_to(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: append_quoted(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::binary: append_byte_numbers(out, value.get_binary()); return;
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
    }
}

}  // namespace

std::string dump(const Json& value) {
    std::string out;
    dump_to(out, value);
    return out;
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    // Only invalid UTF-8 needs nlohmann's replacement rules.
    if (!utf8::is_valid(text)) {
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    // Written through a pointer into room made ahead; an escape takes six bytes at most.
    std::size_t at = out.size();
    out.resize(at + text.size() + text.size() / 8 + 16);
    char* w = out.data() + at;
    const auto room = [&](std::size_t n) {
        if (static_cast<std::size_t>(out.data() + out.size() - w) >= n) return;
        at = static_cast<std::size_t>(w - out.data());
        out.resize(std::max(out.size() * 3 / 2, at + n));
        w = out.data() + at;
    };
    *w++ = '"';
    static constexpr char kHex[] = "0123456789abcdef";
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* run = json_fast::plain_run(p, end);
        const auto n = static_cast<std::size_t>(run - p);
        room(n + 7);
        std::memcpy(w, p, n);
        w += n;
        if (run == end) break;
        const auto c = static_cast<unsigned char>(*run);
        p = run + 1;
        *w++ = '\\';
        switch (c) {
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        case '\b': *w++ = 'b'; break;
        case '\f': *w++ = 'f'; break;
        case '\n': *w++ = 'n'; break;
        case '\r': *w++ = 'r'; break;
        case '\t': *w++ = 't'; break;
        default:  // other control characters, as nlohmann writes them
            *w++ = 'u';
            *w++ = '0';
            *w++ = '0';
            *w++ = kHex[c >> 4];
            *w++ = kHex[c & 0xF];
        }
    }
    *w++ = '"';
    out.resize(static_cast<std::size_t>(w - out.data()));
}

Result<Json> parse(std::string_view text) {
    // Well-formed texts take the fast reader; anything else gets nlohmann's answer and error text.
    if (auto fast = json_fast::parse(text, kMaxDepth)) return std::move(*fast);
    return parse_slowly(text);
}

Result<Json> parse_owned(std::string text) {
    if (auto fast = json_fast::parse_owned(text, kMaxDepth)) return std::move(*fast);
    return parse(text);
}

Result<Json> parse_decoded(std::string text) {
    if (auto fast = json_fast::parse_owned(text, kMaxDepth, true)) return std::move(*fast);
    return parse(text);
}

std::string debug(const Json& value) {
    std::string out;
    render_debug(value, out);
    return out;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += json::quoted(items[i]);
    }
    return out + "]";
}

void merge_json_value(Json& target, const Json& source) {
    if (target.is_object() && source.is_object()) {
        for (const auto& [key, value] : source.items()) merge_json_value(target[key], value);
        return;
    }
    target = source;
}

}  // namespace project::thelib::json
