#pragma once
// Joining raw deflate streams compressed separately into one stream, so that
// one large compression can run in pieces side by side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace project::thelib::png_opt {

// Where the last block of a raw deflate stream begins and where its
// end-of-block code ends, in bits from the start. Empty when the stream is
// malformed or its last block is not marked final.
struct LastBlock {
    std::size_t header_bit = 0;
    std::size_t end_bit = 0;
};
std::optional<LastBlock> find_last_block(std::string_view deflate);

// Reopens the final block of `piece` and closes it with an empty stored block,
// which ends byte-aligned: another stream may follow. False when the piece
// cannot be walked.
bool append_open(std::string& out, std::string_view piece);

}  // namespace project::thelib::png_opt
