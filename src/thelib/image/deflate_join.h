#pragma once
// Joining raw deflate streams compressed apart into one stream.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace project::thelib::deflate_join {

// Bytes a stream grows by in make_open.
inline constexpr std::size_t kGrowth = 5;

// Turns the complete raw deflate stream in stream[0, n) into one that another
// stream may follow: its last block loses the final mark and an empty stored
// block ends it on a byte boundary. `capacity` must be at least n + kGrowth.
// Answers the new length, or nothing when the bytes are not a well-formed
// stream (they are then left in an unspecified state).
std::optional<std::size_t> make_open(std::uint8_t* stream, std::size_t n, std::size_t capacity);

}  // namespace project::thelib::deflate_join
