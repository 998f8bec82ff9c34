/*
 * Changes text case: ASCII-only input is lowered byte by byte, and other input goes through ICU
 * from UTF-8 to UTF-16, through u_strToLower with the root locale "", and back to UTF-8. Each
 * conversion helper calls ICU twice, first with no buffer to learn the length and then to fill a
 * buffer of that size.
 */
#include "thelib/text/text_case.h"


#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace project::thelib::text_case {

namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::u16string to_utf16(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    // The sizing call writes the needed length to len but leaves an error in status, which is why
    // status is reset before the second call.
    u_strFromUTF8WithSub(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
    std::u16string out(static_cast<std::size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), len, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
    // If the conversion fails, the result is an empty string rather than partial output.
    if (U_FAILURE(status)) return {};
    return out;
}

std::string to_utf8(const std::u16string& s) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), &status);
    std::string out(static_cast<std::size_t>(len), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), len, &len, s.data(), static_cast<int32_t>(s.size()), &status);
    if (U_FAILURE(status)) return {};
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const std::u16string src = to_utf16(text);
    // Lower-casing can lengthen a text (U+0130 becomes two code points).
    std::u16string dst(src.size() + 8, u'\0');
    // The first try leaves eight units of slack. On overflow, len holds the exact size, so the
    // buffer is resized and the second try fits. Any other failure, or running out of tries,
    // returns the input unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(),
                                   static_cast<int32_t>(src.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            dst.assign(static_cast<std::size_t>(len), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        dst.resize(static_cast<std::size_t>(len));
        return to_utf8(dst);
    }
    return std::string(text);
}

// Unlike to_lower, bytes at or above 0x80 pass through, so non-ASCII letters keep their case.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace project::thelib::text_case
