/*
 * Reads the name table of a font's first face through FreeType and decodes each record's UTF-16BE
 * text to UTF-8. read_names makes its own FreeType library, then a face built from the bytes in
 * memory. Small owner structs release both on every return path. A record's name is decoded only
 * when is_utf16 accepts its platform and encoding; any other record keeps an empty name.
 */
#include "thelib/image/font_names.h"

#include <mutex>
#include <optional>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include "thelib/image/png_bytes.h"

namespace project::thelib::font_names {

namespace {

// When FreeType gives no text for the code, the number is used instead, as in "FreeType error 6".
std::string error_text(FT_Error error) {
    if (const char* text = FT_Error_String(error)) return text;
    return "FreeType error " + std::to_string(error);
}

// Picks 1 to 4 bytes by the code point's range; U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9
// (0x80 | 0x29).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_utf16(const FT_SfntName& n) {
    return n.platform_id == TT_PLATFORM_APPLE_UNICODE ||
           (n.platform_id == TT_PLATFORM_MICROSOFT && (n.encoding_id == TT_MS_ID_SYMBOL_CS || n.encoding_id == TT_MS_ID_UNICODE_CS));
}

// One library per call: FreeType libraries are not to be shared between threads.
struct Library {
    FT_Library lib = nullptr;
    ~Library() {
        if (lib) FT_Done_FreeType(lib);
    }
};

struct Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

}  // namespace

std::optional<std::string> utf16be_to_utf8(std::string_view bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(image::png_bytes::load_be16(bytes.data() + 2 * i));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate in the last unit has no partner, so the whole text is refused.
            if (i + 1 >= units) return std::nullopt;
            const char16_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

Result<std::vector<NameRecord>> read_names(std::string_view font_bytes) {
    Library library;
    if (FT_Error e = FT_Init_FreeType(&library.lib)) return fail(error_text(e));
    // Declared after library so it is destroyed first: FT_Done_Face runs while the library is
    // still alive.
    Face face;
    if (FT_Error e = FT_New_Memory_Face(library.lib, reinterpret_cast<const FT_Byte*>(font_bytes.data()),
                                        static_cast<FT_Long>(font_bytes.size()), 0, &face.face))
        return fail(error_text(e));

    std::vector<NameRecord> records;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face.face);
    records.reserve(count);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName n {};
        // A record FreeType cannot fetch is skipped, so the result can hold fewer than count.
        if (FT_Get_Sfnt_Name(face.face, i, &n) != 0) continue;
        NameRecord r;
        r.name_id = n.name_id;
        r.language_id = n.language_id;
        r.encoding_id = n.encoding_id;
        if (is_utf16(n))
            r.name = utf16be_to_utf8(std::string_view(reinterpret_cast<const char*>(n.string), n.string_len)).value_or("");
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace project::thelib::font_names
