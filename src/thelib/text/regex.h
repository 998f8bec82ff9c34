#pragma once
// Regular expressions on PCRE2: UTF and Unicode classes, "$" at the end of
// the text only, JIT where available, no back-references or look-around,
// and limits that turn a runaway match into an error text.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "thelib/base/result.h"

struct pcre2_real_code_8;

namespace project::thelib::regex {

// Byte offsets into the searched text.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Group 0 is the whole match; a group that took no part in it is empty.
using Captures = std::vector<std::optional<Span>>;

// One compiled pattern. Matching reuses per-pattern scratch space, so an
// object serves one thread at a time.
class Regex {
public:
    // The error is the engine's description of why the pattern is refused.
    static Result<Regex> compile(std::string_view pattern);

    // Group 0 plus the capturing groups.
    std::size_t group_count() const;

    Result<bool> is_match(std::string_view text) const;
    // The first match at or after `start`.
    Result<std::optional<Captures>> captures_at(std::string_view text, std::size_t start = 0) const;
    // Successive non-overlapping matches, left to right; an empty match that
    // starts where the previous match ended is skipped.
    Result<std::vector<Span>> find_all(std::string_view text) const;

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

private:
    struct State;
    struct Searcher;
    // Searches of a text of `text_size` bytes with this code, in the
    // pattern's scratch space or, for another thread, in one of its own.
    Result<Searcher> searcher(const pcre2_real_code_8* code, bool own, std::size_t text_size) const;
    explicit Regex(std::unique_ptr<State> state);
    // The code for this text: the plain one when it is valid UTF-8.
    Result<const pcre2_real_code_8*> code_for(std::string_view text) const;
    std::unique_ptr<State> state_;
};

}  // namespace project::thelib::regex
