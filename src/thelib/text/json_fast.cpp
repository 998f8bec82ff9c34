#include "thelib/text/json_fast.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>


#include "thelib/base/parallel.h"
#include "thelib/text/pieces.h"
#include "thelib/text/specials.h"
#include "thelib/text/utf8.h"
#include "thelib/text/utf8_blocks.h"

namespace project::thelib::json_fast {

const char* plain_run(const char* p, const char* end) { return specials::escaped(p, end); }

namespace {

using Json = nlohmann::json;

// Where decoded string bytes go.
struct Appender {
    static constexpr bool kTakesRoom = true;
    static constexpr bool kChecks = true;
    std::string& s;
    void reserve(std::size_t n) { s.reserve(n); }
    void append(const char* p, std::size_t n) { s.append(p, n); }
};
// Checks a string without keeping it.
struct Checker {
    static constexpr bool kTakesRoom = false;
    static constexpr bool kChecks = true;
    void append(const char*, std::size_t) {}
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
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hex4_at(const char* p, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_digit(p[i]);
        if (h < 0) return false;
        out = out * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
}

// Past the escape at s (a backslash), or nothing when JSON does not take it.
const char* escape_end(const char* s, const char* end) {
    if (end - s < 2) return nullptr;
    switch (s[1]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return s + 2;
    case 'u': {
        std::uint32_t cp = 0, low = 0;
        if (end - s < 6 || !hex4_at(s + 2, cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return nullptr;
        if (cp < 0xD800 || cp > 0xDBFF) return s + 6;
        if (end - s < 12 || s[6] != '\\' || s[7] != 'u' || !hex4_at(s + 8, low) || low < 0xDC00 || low > 0xDFFF)
            return nullptr;
        return s + 12;
    }
    default: return nullptr;
    }
}

void put_utf8_at(char*& w, std::uint32_t cp) {
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the escape at s, already checked by escape_end; answers past it.
// Inlined, so that a caller's write position stays in a register.
[[gnu::always_inline]] inline const char* decode_escape(const char* s, char*& w) {
    switch (s[1]) {
    case 'b': *w++ = '\b'; return s + 2;
    case 'f': *w++ = '\f'; return s + 2;
    case 'n': *w++ = '\n'; return s + 2;
    case 'r': *w++ = '\r'; return s + 2;
    case 't': *w++ = '\t'; return s + 2;
    case 'u': {
        std::uint32_t cp = 0;
        hex4_at(s + 2, cp);
        if (cp < 0xD800 || cp > 0xDBFF) {
            put_utf8_at(w, cp);
            return s + 6;
        }
        std::uint32_t low = 0;
        hex4_at(s + 8, low);
        put_utf8_at(w, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return s + 12;
    }
    default: *w++ = s[1]; return s + 2;  // '"', '\\', '/'
    }
}

// Long strings thirty-two bytes at a time: the bytes that end a run found
// by a mask, UTF-8 checked in the same blocks.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

// The bytes before index i, the others NUL.
__m256i before(__m256i x, unsigned i) {
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm256_and_si256(x, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(i)), index));
}

// Bytes the checked escape from s to after writes fewer than it reads.
std::size_t escape_saving(const char* s, const char* after) {
    if (s[1] != 'u') return 1;
    if (after - s == 12) return 8;  // a surrogate pair: four bytes
    std::uint32_t cp = 0;
    hex4_at(s + 2, cp);
    return cp < 0x80 ? 5 : cp < 0x800 ? 4 : 3;
}

// Checks the string bytes from q up to stop, escapes reaching up to end:
// answers the closing quote when one comes first, stop when the bytes
// before it are good and hold none, and nothing when JSON does not take them.
// Adds to saved the bytes its escapes write fewer than they read. The UTF-8
// check is left out (kUtf false) for a text already known to be valid.
template <bool kUtf>
const char* scan(const char* q, const char* const stop, const char* const end, std::size_t& saved) {
    utf8::blocks::Scan utf;
    utf.start();
    const char* skip = q;  // bytes before it belong to an escape
    alignas(32) char tail[32];
    while (q < stop) {
        const auto n = static_cast<unsigned>(std::min<std::ptrdiff_t>(32, stop - q));
        __m256i x;
        if (n == 32) {
            x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        } else {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, q, n);
            x = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
        }
        std::uint32_t m = specials::mask<true>(x);
        if (n < 32) m &= (1u << n) - 1;
        if (skip > q) m = skip - q >= 32 ? 0 : m & (~0u << (skip - q));
        while (m != 0) {
            const auto i = static_cast<unsigned>(__builtin_ctz(m));
            const char* s = q + i;
            if (*s == '"') {
                if constexpr (!kUtf) return s;
                utf.any(before(x, i));
                return utf.finish() ? s : nullptr;
            }
            if (*s != '\\') return nullptr;  // a control character
            skip = escape_end(s, end);
            if (!skip) return nullptr;
            saved += escape_saving(s, skip);
            const std::ptrdiff_t k = skip - q;
            m = k >= 32 ? 0 : m & (~0u << k);
        }
        if constexpr (kUtf) utf.any(x);
        q += n;
    }
    if constexpr (!kUtf) return stop;
    return utf.finish() ? stop : nullptr;
}

// Checks the string whose first byte is at q: answers its closing quote,
// or nothing when JSON does not take it.
template <bool kUtf>
const char* check(const char* q, const char* const end) {
    std::size_t saved = 0;
    const char* close = scan<kUtf>(q, end, end, saved);
    return close != end ? close : nullptr;
}

// A long string cut where no escape runs across: piece k is [starts[k],
// starts[k + 1]) and decodes to saved[k] bytes fewer than it holds.
struct Pieces {
    std::vector<const char*> starts;
    std::vector<std::size_t> saved;
    std::size_t count() const { return saved.size(); }
};

// The same answer as check for a string that may be long, in one pass: the
// text from q on is cut into blocks, the first checked on the calling thread
// (most strings end there), the rest at once, blocks after the one that
// decides skipped. Each block is checked as string bytes up to its end; the
// first one that holds a closing quote, or bytes JSON does not take, decides,
// once every block before it is found good. The blocks up to the closing
// quote are kept as the pieces for decoding. A block starts at a byte that
// begins a UTF-8 sequence with no backslash in the twelve before it, so no
// escape (a surrogate pair is the longest) runs across.
template <bool kUtf>
const char* check_long(const char* const q, const char* const end, Pieces& cut) {
    cut = {};
    const auto length = static_cast<std::size_t>(end - q);
    const std::size_t wanted = std::max<std::size_t>(1, length / pieces::kMinPiece);
    const auto starts_here = [&](std::size_t i) {
        if (!pieces::char_start(std::string_view(q, length), i)) return false;
        const std::size_t from = i >= 12 ? i - 12 : 0;
        return !std::memchr(q + from, '\\', i - from);
    };
    // Most strings end in the first block, which a long text after them does
    // not change: it is checked before the rest is cut.
    std::size_t head = length / wanted;
    const std::size_t reach = std::min(length, head + pieces::kReach);
    while (head < reach && !starts_here(head)) ++head;
    if (wanted < 2 || head >= reach) return check<kUtf>(q, end);
    std::size_t head_saved = 0;
    const char* head_answer = scan<kUtf>(q, q + head, end, head_saved);
    if (head_answer != q + head) return head_answer;  // a short string, or a bad one
    std::vector<std::size_t> at = pieces::cut(head, length, wanted - 1, starts_here);
    at.insert(at.begin(), 0);
    const std::size_t count = at.size() - 1;
    std::vector<const char*> starts;
    for (const std::size_t i : at) starts.push_back(q + i);
    std::vector<std::size_t> saved(count, 0);
    saved[0] = head_saved;
    // What each block answered: its end when good, else the quote or nothing.
    std::vector<const char*> answer(starts.begin() + 1, starts.end());
    std::atomic<std::size_t> first{count};  // the first block known to decide
    parallel::run_indexed(count - 1, [&](std::size_t i) {
        const std::size_t k = i + 1;
        if (k > first.load(std::memory_order_relaxed)) return;
        std::size_t here = 0;  // counted apart: the blocks' counts share a cache line
        const char* got = scan<kUtf>(starts[k], starts[k + 1], end, here);
        saved[k] = here;
        if (got == starts[k + 1]) return;
        answer[k] = got;
        std::size_t seen = first.load(std::memory_order_relaxed);
        while (k < seen && !first.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {}
    });
    const std::size_t k = first.load();
    if (k == count || !answer[k]) return nullptr;  // no closing quote, or bytes before it refused
    const char* close = answer[k];
    // Decoded in the usual number of pieces: a piece's first bytes that land
    // on the piece before wait aside, and small pieces would put most aside.
    const std::size_t blocks = k + 1;
    const std::size_t group = (blocks + pieces::count_for(static_cast<std::size_t>(close - q)) - 1) /
                              pieces::count_for(static_cast<std::size_t>(close - q));
    for (std::size_t b = 0; b < blocks; b += group) {
        cut.starts.push_back(starts[b]);
        std::size_t sum = 0;
        for (std::size_t j = b; j < std::min(blocks, b + group); ++j) sum += saved[j];
        cut.saved.push_back(sum);
    }
    cut.starts.push_back(close);
    return close;
}

// Decodes the checked string bytes [q, stop), which hold no closing quote
// and no escape running past stop, to w, which is never ahead of q; answers
// the end of what was written. Nothing at or after stop is read or written.
char* decode_part(const char* q, const char* const stop, char* w) {
    while (q < stop) {
        if (stop - q >= 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'))));
            if (m == 0) {
                if (w != q) _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), x);
                q += 32;
                w += 32;
                continue;
            }
            const auto i = static_cast<unsigned>(__builtin_ctz(m));
            if (q - w >= 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), x);
            else if (w != q) std::memmove(w, q, i);
            q += i;
            w += i;
        } else {
            while (q < stop && *q != '\\') *w++ = *q++;
            if (q == stop) break;
        }
        q = decode_escape(q, w);
    }
    return w;
}

// Decodes the bytes of a piece from q into out until it holds at least need
// bytes or the piece ends at stop; answers where reading stopped.
const char* decode_into(const char* q, const char* const stop, std::string& out, std::size_t need) {
    while (q < stop && out.size() < need) {
        if (*q == '\\') {
            char decoded[4];
            char* w = decoded;
            q = decode_escape(q, w);
            out.append(decoded, static_cast<std::size_t>(w - decoded));
            continue;
        }
        const void* escape = std::memchr(q, '\\', static_cast<std::size_t>(stop - q));
        const char* run = escape ? static_cast<const char*>(escape) : stop;
        const auto n = std::min(static_cast<std::size_t>(run - q), need - out.size());
        out.append(q, n);
        q += n;
    }
    return q;
}

// Decodes a string checked in pieces to w, which is never ahead of its
// first byte, on several cores; answers the end of what was written, or
// nothing, with the text unchanged, when there is no room aside. Each
// piece writes where it belongs, except its first bytes when they would
// land on bytes the piece before is still reading: those wait aside and
// are put in place once every piece is done.
char* decode_pieces(const Pieces& cut, char* const w) {
    const std::size_t n = cut.count();
    std::vector<char*> out(n + 1);
    out[0] = w;
    for (std::size_t k = 0; k < n; ++k)
        out[k + 1] = out[k] + (cut.starts[k + 1] - cut.starts[k]) - static_cast<std::ptrdiff_t>(cut.saved[k]);
    // Room aside is taken before any piece writes, so that a text for which
    // there is none can still be decoded in one pass.
    std::vector<std::string> aside(n);
    try {
        for (std::size_t k = 1; k < n; ++k)
            if (out[k] < cut.starts[k])  // an escape may end up to three bytes past
                aside[k].reserve(static_cast<std::size_t>(std::min<const char*>(cut.starts[k], out[k + 1]) - out[k]) + 4);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    parallel::for_ranges(n, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            const char* q = cut.starts[k];
            char* to = out[k];
            if (k > 0 && to < q) {
                q = decode_into(q, cut.starts[k + 1], aside[k], static_cast<std::size_t>(cut.starts[k] - to));
                to += aside[k].size();
            }
            decode_part(q, cut.starts[k + 1], to);
        }
    });
    parallel::for_ranges(n, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
            if (!aside[k].empty()) std::memcpy(out[k], aside[k].data(), aside[k].size());
    });
    return out[n];
}

}  // namespace wide
#pragma GCC pop_options

// Strings this long may take the owned text's buffer.
constexpr std::ptrdiff_t kTakeBuffer = 64 * 1024;

class Reader {
public:
    Reader(std::string_view text, int max_depth, bool valid_utf8)
        : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth), valid_utf8_(valid_utf8) {}
    // The first long string value is decoded into the owner's own buffer,
    // once the whole text has been read; until then the text is unchanged.
    Reader(std::string& owner, int max_depth, bool valid_utf8) : Reader(std::string_view(owner), max_depth, valid_utf8) {
        owner_ = &owner;
    }

    std::optional<Json> document() {
        Json v;
        skip_space();
        if (!value(v, 0)) return std::nullopt;
        skip_space();
        if (p_ != end_) return std::nullopt;
        if (taker_) {
            // Read once already, so it cannot fail.
            char* w = owner_->data();
            char* pieced = utf8::blocks::available() && pieces_.count() > 1 ? wide::decode_pieces(pieces_, w) : nullptr;
            if (pieced) {
                w = pieced;
            } else if (utf8::blocks::available()) {
                w = wide::decode_part(w + (taken_ + 1 - owner_->data()), taken_end_, w);
            } else {
                p_ = taken_;
                InPlace sink{w};
                string(sink);
                w = sink.w;
            }
            owner_->resize(static_cast<std::size_t>(w - owner_->data()));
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
            if (owner_ && !taken_) {
                const char* close = checked_end();
                if (!close) return false;
                if (close - p_ < kTakeBuffer) goto copy;
                taken_ = p_;
                taken_end_ = close;
                p_ = close + 1;
                out = std::string();
                taker_ = out.get_ptr<std::string*>();  // the string object stays put when its value moves
                return true;
            }
        copy:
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

    // The closing quote of the string opened at p_ once it is checked, or
    // nothing; p_ stays.
    const char* checked_end() {
        if (utf8::blocks::available()) {
            const bool is_long = pieces::is_long(static_cast<std::size_t>(end_ - p_));
            if (valid_utf8_)
                return is_long ? wide::check_long<false>(p_ + 1, end_, pieces_) : wide::check<false>(p_ + 1, end_);
            return is_long ? wide::check_long<true>(p_ + 1, end_, pieces_) : wide::check<true>(p_ + 1, end_);
        }
        const char* open = p_;
        Checker check;
        const bool ok = string(check);
        const char* close = p_ - 1;
        p_ = open;
        return ok ? close : nullptr;
    }

    // Where the string opened at p_ ends (or the end of the text): its
    // length bounds the decoded one, so the room is taken once.
    const char* closing_quote() const {
        const char* q = p_ + 1;
        while (true) {
            q = specials::quote_or_backslash(q, end_);
            if (q == end_ || *q == '"') return q;
            q += 2;  // an escape and the character after it
            if (q >= end_) return end_;
        }
    }

    template <class Sink>
    bool string(Sink& s) {
        if constexpr (Sink::kTakesRoom) s.reserve(static_cast<std::size_t>(closing_quote() - p_));
        ++p_;  // the opening quote
        const char* const first = p_;
        while (true) {
            // Runs go over non-ASCII bytes; their UTF-8 is checked once the string has ended.
            const char* run = json_fast::plain_run(p_, end_);
            s.append(p_, static_cast<std::size_t>(run - p_));
            p_ = run;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                // Escapes are ASCII, so a sequence they cut is found cut here as well.
                if constexpr (Sink::kChecks)
                    if (!valid_utf8_ && !utf8::is_valid(std::string_view(first, static_cast<std::size_t>(p_ - first)))) return false;
                return ++p_, true;
            }
            if (c != '\\') return false;  // a control character
            const char* after = escape_end(p_, end_);
            if (!after) return false;
            char decoded[4];
            char* w = decoded;
            decode_escape(p_, w);
            s.append(decoded, static_cast<std::size_t>(w - decoded));
            p_ = after;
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
    const bool valid_utf8_;
    std::string* owner_ = nullptr;
    const char* taken_ = nullptr;     // where the string that takes the buffer starts
    const char* taken_end_ = nullptr; // and its closing quote
    std::string* taker_ = nullptr;    // the value that receives it
    wide::Pieces pieces_;              // its pieces, when it was checked in pieces
};

}  // namespace

std::optional<Json> parse(std::string_view text, int max_depth) { return Reader(text, max_depth, false).document(); }

std::optional<Json> parse_owned(std::string& text, int max_depth, bool valid_utf8) {
    return Reader(text, max_depth, valid_utf8).document();
}

}  // namespace project::thelib::json_fast
