#pragma once
// The name table of a font file's first face, read with FreeType (TrueType,
// OpenType, collections, WOFF).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::font_names {

struct NameRecord {
    std::string name;  // "" unless UTF-16BE (Unicode platform, Windows encodings 0 and 1) that decodes
    std::uint16_t name_id = 0;
    std::uint16_t language_id = 0;
    std::uint16_t encoding_id = 0;
};

// Every record in table order; fails with the parser's text.
Result<std::vector<NameRecord>> read_names(std::string_view font_bytes);

// UTF-16 big-endian to UTF-8; nothing when a surrogate is unpaired. A last odd byte is ignored.
std::optional<std::string> utf16be_to_utf8(std::string_view bytes);

}  // namespace project::thelib::font_names
