#pragma once
// Long texts cut into pieces for the helper threads: one set of sizes for
// every reader that works on a text in pieces, and cuts moved to where the
// caller's reading may start (a character's first byte, ...).
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace project::thelib::pieces {

// A text this long is cut at once.
inline constexpr std::size_t kLong = 8u << 20;
// Work on a text this long is worth cutting once it is seen to take a while.
inline constexpr std::size_t kWorthCutting = 2u << 20;
// No piece is cut shorter.
inline constexpr std::size_t kMinPiece = 256u << 10;
// How far past an even cut a piece's start is looked for.
inline constexpr std::size_t kReach = 4096;

inline bool is_long(std::size_t size) { return size >= kLong; }

// How many pieces `size` bytes are cut into: more than the cores, so that a
// busy helper holds up no more than a small piece; one when the text is short.
std::size_t count_for(std::size_t size);

// Where each piece of [begin, end) starts, end last: piece k is
// [starts[k], starts[k + 1]). Each even cut moves on to the first place
// where starts_here(at) holds, within kReach bytes; a cut with none there is
// left out, so the pieces always cover the range exactly.
std::vector<std::size_t> cut(std::size_t begin, std::size_t end, std::size_t count,
                             const std::function<bool(std::size_t)>& starts_here);

// The first byte of a UTF-8 sequence (or a byte that is no continuation).
inline bool char_start(std::string_view text, std::size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Cut at character starts, count_for(end - begin) pieces.
std::vector<std::size_t> cut_at_chars(std::string_view text, std::size_t begin, std::size_t end);

// Calls fn(k, starts[k], starts[k + 1]) for every piece on the helper
// threads and the caller; a piece's exception reaches the caller.
void run(const std::vector<std::size_t>& starts,
         const std::function<void(std::size_t, std::size_t, std::size_t)>& fn);

// The first place that find(from, to) answers over [begin, end), or
// `end` when none: it answers the first hit in [from, to) or `to`. The
// first piece is searched on the calling thread (most searches end there),
// the rest in pieces at once, pieces after one with a hit skipped.
std::size_t first_hit(std::size_t begin, std::size_t end, const std::function<std::size_t(std::size_t, std::size_t)>& find);

}  // namespace project::thelib::pieces
