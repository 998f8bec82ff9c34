#define PCRE2_CODE_UNIT_WIDTH 8
#include "thelib/text/regex.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstdint>

#include <pcre2.h>

#include "thelib/base/parallel.h"
#include "thelib/text/pieces.h"
#include "thelib/text/utf8.h"

namespace project::thelib::regex {

namespace {

// Offset limits bound the searches of a long text's parts.
constexpr std::uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_USE_OFFSET_LIMIT;
// For texts that are not valid UTF-8: bad sequences never match. The same
// answers on valid texts, but matching is up to twice as slow and loses the
// engine's quick scans, so valid texts take the plain code.
constexpr std::uint32_t kInvalidUtfOptions = kCompileOptions | PCRE2_MATCH_INVALID_UTF;
// The match limit counts the engine's steps for one start position at a
// time, and a search tries every start: a start may take kStartLimit steps
// uncounted, one that needs more is decided alone with a larger limit, and
// what those larger limits allow is drawn from one allowance for all the
// searches of a call. The allowance counts steps, not time, so a call
// answers the same on an idle and on a busy machine; at about ten
// nanoseconds a step it ends well within a second and a quarter a MiB.
constexpr std::uint32_t kStartLimit = 32;
constexpr std::uint64_t kStepsBase = 10'000'000;
constexpr std::uint64_t kStepsPerByte = 16;
std::uint64_t step_allowance(std::size_t text_size) { return kStepsBase + kStepsPerByte * text_size; }
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKib = 256 * 1024;
// A JIT stack reserves its largest size up front but only touches what a
// match uses. A search that runs out of it is run again on a larger one, up
// to the bound; past it the interpreter takes the search, under the limits.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackFirst = 16 * 1024 * 1024;
constexpr std::size_t kJitStackBound = 1024 * 1024 * 1024;

std::string engine_message(int code) {
    std::array<PCRE2_UCHAR, 256> buf{};
    int n = pcre2_get_error_message(code, buf.data(), buf.size());
    if (n < 0) return "regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
}

bool starts_with_at(std::string_view s, std::size_t i, std::string_view prefix) {
    return s.substr(i).starts_with(prefix);
}

// Whether "(*name:" at i (just after the parenthesis) opens an assertion.
bool is_assertion_verb(std::string_view p, std::size_t i) {
    if (i >= p.size() || p[i] != '*') return false;
    std::size_t j = i + 1;
    while (j < p.size() && (std::isalpha(static_cast<unsigned char>(p[j])) || p[j] == '_')) ++j;
    if (j >= p.size() || p[j] != ':') return false;
    std::string_view name = p.substr(i + 1, j - i - 1);
    static constexpr std::array<std::string_view, 6> short_names = {"pla", "plb", "nla", "nlb", "napla", "naplb"};
    for (auto s : short_names)
        if (name == s) return true;
    return name.find("lookahead") != std::string_view::npos || name.find("lookbehind") != std::string_view::npos;
}

// Scans outside escapes and \Q...\E quotes for groups that open a
// look-ahead or look-behind, in either spelling. Character classes are not
// skipped: a class holding "(?=" is refused too, which errs on the safe side.
bool has_look_around(std::string_view p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q') {
                auto end = p.find("\\E", i + 2);
                if (end == std::string_view::npos) return false;
                i = end + 1;
            } else {
                ++i;
            }
            continue;
        }
        if (c != '(') continue;
        std::size_t k = i + 1;
        if (starts_with_at(p, k, "?=") || starts_with_at(p, k, "?!") || starts_with_at(p, k, "?<=") ||
            starts_with_at(p, k, "?<!") || is_assertion_verb(p, k))
            return true;
    }
    return false;
}

// Length of the UTF-8 sequence led by this byte (1 for a stray byte).
std::size_t char_len(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::size_t k = 1;
    while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    return k;
}

}  // namespace

struct Regex::State {
    struct CodeFree { void operator()(pcre2_code* p) const { pcre2_code_free(p); } };
    struct DataFree { void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); } };
    struct ContextFree { void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); } };
    struct StackFree { void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); } };

    std::unique_ptr<pcre2_code, CodeFree> code;
    // Compiled with kInvalidUtfOptions when a text needs it.
    mutable std::unique_ptr<pcre2_code, CodeFree> code_for_invalid;
    std::string pattern;
    std::unique_ptr<pcre2_match_data, DataFree> data;
    std::unique_ptr<pcre2_match_context, ContextFree> context;
    std::unique_ptr<pcre2_jit_stack, StackFree> jit_stack;
    std::size_t jit_stack_max = 0;
    std::uint32_t capture_count = 0;
};

Regex::Regex(std::unique_ptr<State> state) : state_(std::move(state)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

namespace {
Result<pcre2_code*> compile_code(std::string_view pattern, std::uint32_t options) {
    int code_error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code_error, &offset, nullptr);
    if (!code) return fail(engine_message(code_error) + " at offset " + std::to_string(offset));
    // Without JIT the interpreter runs under the same limits.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}
}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
    if (has_look_around(pattern)) return fail("look-around is not supported");

    auto state = std::make_unique<State>();
    state->code.reset(TRY(compile_code(pattern, kCompileOptions)));
    state->pattern = std::string(pattern);

    std::uint32_t backref_max = 0;
    pcre2_pattern_info(state->code.get(), PCRE2_INFO_BACKREFMAX, &backref_max);
    if (backref_max > 0) return fail("back-references are not supported");
    pcre2_pattern_info(state->code.get(), PCRE2_INFO_CAPTURECOUNT, &state->capture_count);

    state->context.reset(pcre2_match_context_create(nullptr));
    state->data.reset(pcre2_match_data_create_from_pattern(state->code.get(), nullptr));
    if (!state->context || !state->data) return fail("out of memory");
    pcre2_set_match_limit(state->context.get(), kStartLimit);
    pcre2_set_depth_limit(state->context.get(), kDepthLimit);
    pcre2_set_heap_limit(state->context.get(), kHeapLimitKib);

    state->jit_stack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackFirst, nullptr));
    if (state->jit_stack) pcre2_jit_stack_assign(state->context.get(), nullptr, state->jit_stack.get());
    state->jit_stack_max = kJitStackFirst;
    return Regex(std::move(state));
}

Result<const pcre2_code*> Regex::code_for(std::string_view text) const {
    if (utf8::is_valid(text)) return state_->code.get();
    if (!state_->code_for_invalid) state_->code_for_invalid.reset(TRY(compile_code(state_->pattern, kInvalidUtfOptions)));
    return state_->code_for_invalid.get();
}

std::size_t Regex::group_count() const { return state_->capture_count + 1; }


namespace {

// Long texts whose searches take a while are searched in parts at once. Each part's searches are kept
// as probes: a search from `from` found [start, end), or no match starting up to the next part (up to
// the end in the last part).
// The walk over the whole text then answers a search from any position
// between a probe's `from` and its match's start with that match: no match
// starts in between, and a match at a given start does not depend on where
// the search began. Patterns for which it does (\G, \K, verbs such as
// (*COMMIT)) are searched in one piece.
// A text of pieces::kWorthCutting or more is parted once its searches have
// taken this long, a long one from the start: a first search can take the
// whole text, with no match to stop at.
constexpr auto kPartAfter = std::chrono::milliseconds(2);

struct Probe {
    std::size_t from = 0;
    bool found = false;
    Span match;
};

bool start_free(std::string_view pattern) {
    return pattern.find("\\G") == std::string_view::npos && pattern.find("\\K") == std::string_view::npos &&
           pattern.find("(*") == std::string_view::npos;
}

// Whether the start positions before a start can change its outcome: \G
// holds only at the search's first position, (*COMMIT) and (*SKIP) stop or
// move the later starts, and an empty match is refused at the first one.
// Such a search is not cut at a costly start. Errs on the side of "yes".
bool starts_depend(std::string_view pattern) {
    for (std::string_view mark : {"\\G", "(*COMMIT", "(*SKIP", "NOTEMPTY_ATSTART"})
        if (pattern.find(mark) != std::string_view::npos) return true;
    return false;
}

}  // namespace

struct Regex::Searcher {
    const pcre2_code* code = nullptr;
    std::uint32_t options = 0;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    // Set when the scratch space is the searcher's own.
    std::unique_ptr<pcre2_match_data, State::DataFree> own_data;
    std::unique_ptr<pcre2_match_context, State::ContextFree> own_context;
    std::unique_ptr<pcre2_jit_stack, State::StackFree> own_stack;
    std::size_t own_stack_max = 0;
    // The pattern's JIT stack and its size, when the scratch space is the pattern's.
    std::unique_ptr<pcre2_jit_stack, State::StackFree>* shared_stack = nullptr;
    std::size_t* shared_stack_max = nullptr;
    // Steps left for the costly starts of this searcher's searches.
    std::uint64_t steps_left = 0;
    bool starts_depend = false;

    // A stack four times as large for this and later searches; false at the
    // bound or when the room cannot be had.
    bool grow_stack() {
        auto& stack = shared_stack ? *shared_stack : own_stack;
        std::size_t& max = shared_stack_max ? *shared_stack_max : own_stack_max;
        if (max >= kJitStackBound) return false;
        const std::size_t size = std::min(max * 4, kJitStackBound);
        std::unique_ptr<pcre2_jit_stack, State::StackFree> larger(pcre2_jit_stack_create(kJitStackStart, size, nullptr));
        if (!larger) return false;
        pcre2_jit_stack_assign(context, nullptr, larger.get());
        stack = std::move(larger);
        max = size;
        return true;
    }

    // One engine call: starts from `from` up to `last` (PCRE2_UNSET: the
    // end), each under `limit` steps. A valid text was checked once for all
    // its searches; the other code takes any bytes.
    int attempt(std::string_view text, std::size_t from, std::size_t last, std::uint32_t limit) {
        pcre2_set_match_limit(context, limit);
        pcre2_set_offset_limit(context, last);
        const auto match = [&](std::uint32_t more) {
            return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, options | more, data,
                               context);
        };
        int rc = match(0);
        while (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = grow_stack() ? match(0) : match(PCRE2_NO_JIT);
        return rc;
    }

    Result<bool> answer(int rc, Span& m) const {
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc < 0) return fail(engine_message(rc));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        m = Span{ov[0], ov[1]};
        return true;
    }

    // A search whose starts each take no more than kStartLimit steps, up to
    // `last`; nothing when one needs more.
    Result<std::optional<bool>> run_cheap(std::string_view text, std::size_t start, std::size_t last, Span& m) {
        const int rc = attempt(text, start, last, kStartLimit);
        if (rc == PCRE2_ERROR_MATCHLIMIT) return std::optional<bool>{};
        return std::optional<bool>(TRY(answer(rc, m)));
    }

    // Answers false when nothing matches.
    Result<bool> run(std::string_view text, std::size_t start, Span& m) {
        int rc = attempt(text, start, PCRE2_UNSET, kStartLimit);
        if (rc != PCRE2_ERROR_MATCHLIMIT) return answer(rc, m);
        if (starts_depend) return answer(run_larger(text, start, PCRE2_UNSET), m);
        for (;;) {
            // Every start before the costly one failed within the limit, so
            // the search goes on from it as from the start.
            std::size_t costly = 0;
            rc = first_costly(text, start, costly);
            if (rc != PCRE2_ERROR_MATCHLIMIT) return answer(rc, m);
            rc = run_larger(text, costly, costly);
            if (rc != PCRE2_ERROR_NOMATCH || costly >= text.size()) return answer(rc, m);
            start = costly + char_len(text, costly);
            rc = attempt(text, start, PCRE2_UNSET, kStartLimit);
            if (rc != PCRE2_ERROR_MATCHLIMIT) return answer(rc, m);
        }
    }

    // The first start at or after `from` that needs more than kStartLimit
    // steps, when a search from `from` is known to meet one: searches in
    // windows that double, from `from` alone (where it mostly is: a start
    // that runs to the end of the text is often followed by another), then
    // halves the window that meets it. Every call may cost a pass over the
    // rest of the text, so they are few. Answers
    // PCRE2_ERROR_MATCHLIMIT with `costly` set, or what a window answered
    // otherwise (an error, or a match: every start before it was cheap).
    int first_costly(std::string_view text, std::size_t from, std::size_t& costly) {
        const auto char_after = [&](std::size_t at) {
            while (at < text.size() && !pieces::char_start(text, at)) ++at;
            return at;
        };
        std::size_t last = 0;
        for (std::size_t width = 0;; width = 2 * width + 1) {
            if (text.size() - from <= width) {
                last = text.size();
                break;
            }
            last = from + width;
            const int rc = attempt(text, from, last, kStartLimit);
            if (rc == PCRE2_ERROR_MATCHLIMIT) break;
            if (rc != PCRE2_ERROR_NOMATCH) return rc;
            from = char_after(last + 1);
        }
        while (from < text.size() && from + char_len(text, from) <= last) {
            const std::size_t mid = from + (last - from) / 2;
            const int rc = attempt(text, from, mid, kStartLimit);
            if (rc == PCRE2_ERROR_MATCHLIMIT)
                last = mid;
            else if (rc == PCRE2_ERROR_NOMATCH)
                from = char_after(mid + 1);
            else
                return rc;
        }
        costly = from;
        return PCRE2_ERROR_MATCHLIMIT;
    }

    // Searches again with ever larger limits drawn from the steps left; each
    // try costs its whole limit, so the same text and pattern always give up
    // at the same point. The limit grows fourfold: a try may cost a pass over
    // the text that the limit does not count.
    int run_larger(std::string_view text, std::size_t from, std::size_t last) {
        std::uint64_t limit = 4 * std::uint64_t{kStartLimit};
        for (;;) {
            limit = std::min({limit, steps_left, std::uint64_t{UINT32_MAX}});
            if (limit <= kStartLimit) return PCRE2_ERROR_MATCHLIMIT;
            steps_left -= limit;
            const int rc = attempt(text, from, last, static_cast<std::uint32_t>(limit));
            if (rc != PCRE2_ERROR_MATCHLIMIT) return rc;
            limit *= 4;
        }
    }
};

Result<Regex::Searcher> Regex::searcher(const pcre2_code* code, bool own, std::size_t text_size) const {
    Searcher s;
    s.code = code;
    s.options = code == state_->code.get() ? PCRE2_NO_UTF_CHECK : 0;
    s.steps_left = step_allowance(text_size);
    s.starts_depend = starts_depend(state_->pattern);
    if (!own) {
        s.data = state_->data.get();
        s.context = state_->context.get();
        s.shared_stack = &state_->jit_stack;
        s.shared_stack_max = &state_->jit_stack_max;
        return s;
    }
    s.own_context.reset(pcre2_match_context_copy(state_->context.get()));
    s.own_data.reset(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!s.own_context || !s.own_data) return fail("out of memory");
    s.own_stack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackFirst, nullptr));
    if (s.own_stack) pcre2_jit_stack_assign(s.own_context.get(), nullptr, s.own_stack.get());
    s.own_stack_max = kJitStackFirst;
    s.data = s.own_data.get();
    s.context = s.own_context.get();
    return s;
}

Result<bool> Regex::is_match(std::string_view text) const {
    auto one = TRY(searcher(TRY(code_for(text)), false, text.size()));
    Span m;
    return one.run(text, 0, m);
}

Result<std::optional<Captures>> Regex::captures_at(std::string_view text, std::size_t start) const {
    auto one = TRY(searcher(TRY(code_for(text)), false, text.size()));
    Span m;
    if (!TRY(one.run(text, start, m))) return std::optional<Captures>{};
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(one.data);
    Captures caps(group_count());
    for (std::size_t g = 0; g < caps.size(); ++g)
        if (ov[2 * g] != PCRE2_UNSET) caps[g] = Span{ov[2 * g], ov[2 * g + 1]};
    return std::optional<Captures>(std::move(caps));
}

Result<std::vector<Span>> Regex::find_all(std::string_view text) const {
    const pcre2_code* code = TRY(code_for(text));
    const auto began = std::chrono::steady_clock::now();

    // The parts' probes, once the searches are found to take a while.
    std::vector<std::size_t> starts;
    std::vector<std::vector<Probe>> probes;
    const bool partable = start_free(state_->pattern) && parallel::cores() > 1;
    auto search_parts = [&](std::size_t from) {
        starts = pieces::cut_at_chars(text, from, text.size());
        starts.pop_back();  // the end
        const std::size_t parts = starts.size();
        probes.resize(parts);
        parallel::run_indexed(parts, [&](std::size_t k) {
            auto s = searcher(code, true, text.size());
            if (!s) return;  // the walk searches this part itself
            const std::size_t limit = k + 1 < parts ? starts[k + 1] : text.size() + 1;
            const std::size_t last = k + 1 < parts ? limit : PCRE2_UNSET;
            std::size_t pos = starts[k];
            std::optional<std::size_t> last_end;
            auto& out = probes[k];
            while (pos <= text.size()) {
                Probe probe{pos, false, {}};
                // A costly start, or an error, is left to the walk: its
                // allowance is the call's, spent in the walk's order.
                auto found = s->run_cheap(text, pos, last, probe.match);
                if (!found || !*found) break;
                probe.found = **found;
                out.push_back(probe);
                if (!probe.found || probe.match.start >= limit) break;
                if (probe.match.start == probe.match.end && last_end == probe.match.end) {
                    if (pos >= text.size()) break;
                    pos += char_len(text, pos);
                    continue;
                }
                last_end = probe.match.end;
                pos = probe.match.end;
            }
        });
    };
    // The search from pos, where the probes tell it; pos only grows.
    std::size_t part = 0, at = 0;
    auto known = [&](std::size_t pos) -> const Probe* {
        if (pos < starts.front()) return nullptr;
        while (part + 1 < starts.size() && starts[part + 1] <= pos) ++part, at = 0;
        const auto& list = probes[part];
        while (at + 1 < list.size() && list[at + 1].from <= pos) ++at;
        if (list.empty() || list[at].from > pos) return nullptr;
        const Probe& probe = list[at];
        return !probe.found || pos <= probe.match.start ? &probe : nullptr;
    };

    auto one = searcher(code, false, text.size());
    if (!one) return fail(one.error());
    std::vector<Span> out;
    std::size_t pos = 0;
    std::optional<std::size_t> last_end;
    for (std::size_t n = 0; pos <= text.size(); ++n) {
        // A long text whose matches come slowly: the rest is searched in parts at once. The clock
        // is read every few searches: on some machines a read costs as much as a search.
        if (partable && starts.empty() && text.size() - pos >= pieces::kWorthCutting &&
            (pieces::is_long(text.size() - pos) || (n % 16 == 0 && std::chrono::steady_clock::now() - began > kPartAfter))) {
            search_parts(pos);
            // Room for every match the parts found, at once: growing a list of a million
            // matches by doubling touches twice its size in fresh pages.
            std::size_t found = out.size();
            for (const auto& list : probes) found += list.size();
            if (found > out.capacity()) {
                std::vector<Span> room;
                room.reserve(found);
                room.assign(out.begin(), out.end());
                out.swap(room);
            }
        }
        Span m;
        if (const Probe* probe = starts.empty() ? nullptr : known(pos)) {
            if (!probe->found) {
                // None starts before the next part: the walk goes on from there.
                if (part + 1 < starts.size()) {
                    pos = starts[part + 1];
                    continue;
                }
                break;
            }
            m = probe->match;
        } else {
            auto found = one->run(text, pos, m);
            if (!found) return fail(found.error());
            if (!*found) break;
        }
        if (m.start == m.end && last_end == m.end) {
            // An empty match where the last one ended: look again one character on.
            if (pos >= text.size()) break;
            pos += char_len(text, pos);
            continue;
        }
        out.push_back(m);
        last_end = m.end;
        pos = m.end;
    }
    return out;
}

}  // namespace project::thelib::regex
