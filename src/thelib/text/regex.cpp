#define PCRE2_CODE_UNIT_WIDTH 8
#include "thelib/text/regex.h"

#include <array>
#include <chrono>
#include <cctype>
#include <cstdint>

#include <pcre2.h>

namespace project::thelib::regex {

namespace {

constexpr std::uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_MATCH_INVALID_UTF;
// Low enough that one search of any pattern on any text ends well within a second.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr auto kTimeLimit = std::chrono::seconds(1);
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKib = 256 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 16 * 1024 * 1024;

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
    std::unique_ptr<pcre2_match_data, DataFree> data;
    std::unique_ptr<pcre2_match_context, ContextFree> context;
    std::unique_ptr<pcre2_jit_stack, StackFree> jit_stack;
    std::uint32_t capture_count = 0;
};

Regex::Regex(std::unique_ptr<State> state) : state_(std::move(state)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
    if (has_look_around(pattern)) return fail("look-around is not supported");

    int code_error = 0;
    PCRE2_SIZE offset = 0;
    auto state = std::make_unique<State>();
    state->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions,
                                    &code_error, &offset, nullptr));
    if (!state->code) return fail(engine_message(code_error) + " at offset " + std::to_string(offset));

    std::uint32_t backref_max = 0;
    pcre2_pattern_info(state->code.get(), PCRE2_INFO_BACKREFMAX, &backref_max);
    if (backref_max > 0) return fail("back-references are not supported");
    pcre2_pattern_info(state->code.get(), PCRE2_INFO_CAPTURECOUNT, &state->capture_count);

    state->context.reset(pcre2_match_context_create(nullptr));
    state->data.reset(pcre2_match_data_create_from_pattern(state->code.get(), nullptr));
    if (!state->context || !state->data) return fail("out of memory");
    pcre2_set_match_limit(state->context.get(), kMatchLimit);
    pcre2_set_depth_limit(state->context.get(), kDepthLimit);
    pcre2_set_heap_limit(state->context.get(), kHeapLimitKib);

    // Without JIT the interpreter runs under the same limits.
    if (pcre2_jit_compile(state->code.get(), PCRE2_JIT_COMPLETE) == 0) {
        state->jit_stack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
        if (state->jit_stack) pcre2_jit_stack_assign(state->context.get(), nullptr, state->jit_stack.get());
    }
    return Regex(std::move(state));
}

std::size_t Regex::group_count() const { return state_->capture_count + 1; }

Result<bool> Regex::search(std::string_view text, std::size_t start) const {
    int rc = pcre2_match(state_->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                         state_->data.get(), state_->context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) return fail(engine_message(rc));
    return true;
}

Result<bool> Regex::is_match(std::string_view text) const { return search(text, 0); }

Result<std::optional<Captures>> Regex::captures_at(std::string_view text, std::size_t start) const {
    auto found = search(text, start);
    if (!found) return fail(found.error());
    if (!*found) return std::optional<Captures>{};
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(state_->data.get());
    Captures caps(group_count());
    for (std::size_t g = 0; g < caps.size(); ++g)
        if (ov[2 * g] != PCRE2_UNSET) caps[g] = Span{ov[2 * g], ov[2 * g + 1]};
    return std::optional<Captures>(std::move(caps));
}

Result<std::vector<Span>> Regex::find_all(std::string_view text) const {
    std::vector<Span> out;
    std::size_t pos = 0;
    std::optional<std::size_t> last_end;
    // Each search is bounded by the match limit; the whole loop by time.
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (pos <= text.size()) {
        if (std::chrono::steady_clock::now() > deadline) return fail(engine_message(PCRE2_ERROR_MATCHLIMIT));
        auto found = search(text, pos);
        if (!found) return fail(found.error());
        if (!*found) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(state_->data.get());
        Span m{ov[0], ov[1]};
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
