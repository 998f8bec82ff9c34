#include "thelib/text/json_fast.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <emmintrin.h>

namespace project::thelib::json_fast {

const char* plain_run(const char* p, const char* end) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), high = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_and_si128(x, high), zero);
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), control);
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
    while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
}

namespace {

using Json = nlohmann::json;

// Where decoded string bytes go.
struct Appender {
    static constexpr bool kTakesRoom = true;
    static constexpr bool kChecks = true;
    std::string& s;
    void reserve(std::size_t n) { s.reserve(n); }
    void append(const char* p, std::size_t n) { s.append(p, n); }
    void put(char c) { s += c; }
};
// Checks a string without keeping it.
struct Checker {
    static constexpr bool kTakesRoom = false;
    static constexpr bool kChecks = true;
    void append(const char*, std::size_t) {}
    void put(char) {}
};
// Writes over the text being read: a decoded string is never longer than
// its source, so the writer stays behind the reader. Only for a string
// already checked.
struct InPlace {
    static constexpr bool kTakesRoom = false;
    static constexpr bool kChecks = false;
    char* w;
    void append(const char* p, std::size_t n) {
        std::memmove(w, p, n);
        w += n;
    }
    void put(char c) { *w++ = c; }
};

// Strings this long may take the owned text's buffer.
constexpr std::ptrdiff_t kTakeBuffer = 64 * 1024;

class Reader {
public:
    Reader(std::string_view text, int max_depth) : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}
    // The first long string value is decoded into the owner's own buffer,
    // once the whole text has been read; until then the text is unchanged.
    Reader(std::string& owner, int max_depth) : Reader(std::string_view(owner), max_depth) { owner_ = &owner; }

    std::optional<Json> document() {
        Json v;
        skip_space();
        if (!value(v, 0)) return std::nullopt;
        skip_space();
        if (p_ != end_) return std::nullopt;
        if (taker_) {
            // Read once already, so it cannot fail.
            p_ = taken_;
            InPlace sink{owner_->data()};
            string(sink);
            owner_->resize(static_cast<std::size_t>(sink.w - owner_->data()));
            *taker_ = std::move(*owner_);
        }
        return v;
    }

private:
    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool value(Json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            if (owner_ && !taken_ && closing_quote() - p_ >= kTakeBuffer) {
                taken_ = p_;
                Checker check;
                if (!string(check)) return false;
                out = std::string();
                taker_ = out.get_ptr<std::string*>();  // the string object stays put when its value moves
                return true;
            }
            std::string s;
            Appender sink{s};
            if (!string(sink)) return false;
            out = std::move(s);
            return true;
        }
        case 't': return literal("true") && (out = true, true);
        case 'f': return literal("false") && (out = false, true);
        case 'n': return literal("null") && (out = nullptr, true);
        default: return number(out);
        }
    }

    bool object(Json& out, int depth) {
        if (depth > max_depth_) return false;
        ++p_;
        out = Json::object();
        skip_space();
        if (p_ != end_ && *p_ == '}') return ++p_, true;
        while (true) {
            skip_space();
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            Appender sink{key};
            if (!string(sink)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            Json v;
            if (!value(v, depth)) return false;
            Json& slot = out[std::move(key)];  // a repeated key keeps the last value, as nlohmann does
            // The value replaced may hold the string that takes the buffer: such texts take the plain reader.
            if (taker_ && !slot.is_null()) return false;
            slot = std::move(v);
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') return ++p_, true;
            return false;
        }
    }

    bool array(Json& out, int depth) {
        if (depth > max_depth_) return false;
        ++p_;
        out = Json::array();
        skip_space();
        if (p_ != end_ && *p_ == ']') return ++p_, true;
        while (true) {
            skip_space();
            Json v;
            if (!value(v, depth)) return false;
            out.push_back(std::move(v));
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') return ++p_, true;
            return false;
        }
    }

    // Where the next byte that ends a run of plain ASCII is: '"', '\\', a control or non-ASCII.
    const char* ascii_run(const char* q) const {
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
        while (end_ - q >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            // Signed compare: non-ASCII bytes are negative, so below 0x20 too.
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space));
            const int mask = _mm_movemask_epi8(hit);
            if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
            q += 16;
        }
        while (q != end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20 && static_cast<unsigned char>(*q) < 0x80) ++q;
        return q;
    }

    // One well-formed UTF-8 sequence (RFC 3629) at p_, copied.
    template <class Sink>
    bool utf8(Sink& s) {
        const auto* u = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return i < left && u[i] >= lo && u[i] <= hi; };
        std::size_t n = 0;
        const unsigned char c = u[0];
        if (c >= 0xC2 && c <= 0xDF) n = cont(1) ? 2 : 0;
        else if (c == 0xE0) n = cont(1, 0xA0) && cont(2) ? 3 : 0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = cont(1) && cont(2) ? 3 : 0;
        else if (c == 0xED) n = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        else if (c == 0xF0) n = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        else if (c >= 0xF1 && c <= 0xF3) n = cont(1) && cont(2) && cont(3) ? 4 : 0;
        else if (c == 0xF4) n = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        if (n == 0) return false;
        s.append(p_, n);
        p_ += n;
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    template <class Sink>
    static void put_utf8(Sink& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s.put(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.put(static_cast<char>(0xC0 | (cp >> 6)));
            s.put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.put(static_cast<char>(0xE0 | (cp >> 12)));
            s.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.put(static_cast<char>(0xF0 | (cp >> 18)));
            s.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.put(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Where the string opened at p_ ends (or the end of the text): its
    // length bounds the decoded one, so the room is taken once.
    const char* closing_quote() const {
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
        const char* q = p_ + 1;
        while (true) {
            while (end_ - q >= 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
                const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
                if (mask != 0) {
                    q += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                q += 16;
            }
            while (q != end_ && *q != '"' && *q != '\\') ++q;
            if (q == end_ || *q == '"') return q;
            q += 2;  // an escape and the character after it
            if (q >= end_) return end_;
        }
    }

    template <class Sink>
    bool string(Sink& s) {
        if constexpr (Sink::kTakesRoom) s.reserve(static_cast<std::size_t>(closing_quote() - p_));
        ++p_;  // the opening quote
        while (true) {
            // A string already checked runs over non-ASCII bytes too.
            const char* run = Sink::kChecks ? ascii_run(p_) : json_fast::plain_run(p_, end_);
            s.append(p_, static_cast<std::size_t>(run - p_));
            p_ = run;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') return ++p_, true;
            if (c >= 0x80) {
                if (!utf8(s)) return false;
                continue;
            }
            if (c != '\\') return false;  // a control character
            if (++p_ == end_) return false;
            switch (*p_++) {
            case '"': s.put('"'); break;
            case '\\': s.put('\\'); break;
            case '/': s.put('/'); break;
            case 'b': s.put('\b'); break;
            case 'f': s.put('\f'); break;
            case 'n': s.put('\n'); break;
            case 'r': s.put('\r'); break;
            case 't': s.put('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                put_utf8(s, cp);
                break;
            }
            default: return false;
            }
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The JSON number grammar; integers as nlohmann types them, the rest by strtod.
    bool number(Json& out) {
        const char* start = p_;
        const char* q = p_;
        const bool negative = q != end_ && *q == '-';
        if (negative) ++q;
        if (q == end_ || !digit(*q)) return false;
        if (*q == '0') ++q;
        else while (q != end_ && digit(*q)) ++q;
        bool integral = true;
        if (q != end_ && *q == '.') {
            integral = false;
            ++q;
            if (q == end_ || !digit(*q)) return false;
            while (q != end_ && digit(*q)) ++q;
        }
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            integral = false;
            ++q;
            if (q != end_ && (*q == '+' || *q == '-')) ++q;
            if (q == end_ || !digit(*q)) return false;
            while (q != end_ && digit(*q)) ++q;
        }
        p_ = q;
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(start, q, v);
                if (r.ec == std::errc() && r.ptr == q) return out = v, true;
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(start, q, v);
                if (r.ec == std::errc() && r.ptr == q) return out = v, true;
            }
        }
        // Out of range integers become floating point, as with nlohmann.
        const std::string token(start, q);
        char* stop = nullptr;
        const double d = std::strtod(token.c_str(), &stop);
        if (stop != token.c_str() + token.size() || !std::isfinite(d)) return false;
        out = d;
        return true;
    }

    const char* p_;
    const char* const end_;
    const int max_depth_;
    std::string* owner_ = nullptr;
    const char* taken_ = nullptr;     // where the string that takes the buffer starts
    std::string* taker_ = nullptr;    // the value that receives it
};

}  // namespace

std::optional<Json> parse(std::string_view text, int max_depth) { return Reader(text, max_depth).document(); }

std::optional<Json> parse_owned(std::string& text, int max_depth) { return Reader(text, max_depth).document(); }

}  // namespace project::thelib::json_fast
