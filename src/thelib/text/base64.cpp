/*
 * Converts between bytes and standard padded Base64. encode packs each three bytes into a 24-bit
 * number and writes four 6-bit symbols. decode looks symbols up in kValues, a table built from the
 * same alphabet at compile time, and refuses anything but canonical input with a message naming
 * the byte as a number and its offset.
 */
#include "thelib/text/base64.h"

#include <array>

namespace project::thelib::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_values() {
    std::array<int, 256> v{};
    for (auto& x : v) x = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return v;
}
constexpr auto kValues = make_values();

std::string symbol_error(std::string_view what, unsigned char c, std::size_t offset) {
    return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two symbols and "==", two give three symbols and "=": "M" (0x4D)
    // becomes 0x4D0000, whose top symbols 19 and 16 read "TQ==".
    if (std::size_t rest = bytes.size() - i; rest) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("Invalid input length.");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        // Padding counts only in the last group, and the third symbol is padding only when the
        // fourth is too; an "=" anywhere else has no value and fails as invalid padding.
        if (last) {
            if (text[i + 3] == '=') ++pad;
            if (pad && text[i + 2] == '=') ++pad;
        }
        unsigned n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (k >= 4 - pad) {
                n <<= 6;
                continue;
            }
            const int v = kValues[c];
            if (v < 0) return fail(c == '=' ? "Invalid padding" : symbol_error("Invalid symbol", c, i + k));
            n = (n << 6) | static_cast<unsigned>(v);
        }
        // Bits below the last whole byte must be zero.
        if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF)))
            return fail(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[i + 3 - pad]), i + 3 - pad));
        // Two padding symbols leave one byte and one leaves two; "TR==" never gets here, since R
        // leaves 0x1000 set below its byte and fails as "Invalid last symbol 82, offset 1."
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace project::thelib::base64
