#include "thelib/text/version.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace project::thelib::version {

namespace {

struct CodePoint {
    UChar32 c;
    std::size_t begin, end;
};

std::vector<CodePoint> decode(std::string_view s) {
    std::vector<CodePoint> out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size()), i = 0;
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        out.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)});
    }
    return out;
}

bool is_digit(UChar32 c) { return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// Parses a run of decimal digits as an unsigned 32-bit number; only ASCII digits are accepted.
Result<std::uint32_t> parse_u32(const std::vector<CodePoint>& cps, std::size_t from, std::size_t to) {
    std::uint64_t value = 0;
    for (std::size_t k = from; k < to; ++k) {
        UChar32 c = cps[k].c;
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return fail("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(value);
}

std::size_t digit_run_end(const std::vector<CodePoint>& cps, std::size_t i) {
    while (i < cps.size() && is_digit(cps[i].c)) ++i;
    return i;
}

// First match of (\d+)\.(\d+)(?:\.(\d+))? with Unicode digits.
Result<std::array<std::uint32_t, 3>> find_version(std::string_view text) {
    auto cps = decode(text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (!is_digit(cps[i].c)) continue;
        std::size_t a_end = digit_run_end(cps, i);
        if (a_end >= cps.size() || cps[a_end].c != '.') continue;
        std::size_t b_end = digit_run_end(cps, a_end + 1);
        if (b_end == a_end + 1) continue;
        std::optional<std::pair<std::size_t, std::size_t>> patch;
        if (b_end < cps.size() && cps[b_end].c == '.') {
            std::size_t c_end = digit_run_end(cps, b_end + 1);
            if (c_end > b_end + 1) patch = std::pair{b_end + 1, c_end};
        }
        std::array<std::uint32_t, 3> v{0, 0, 0};
        auto major = TRY(parse_u32(cps, i, a_end));
        auto minor = TRY(parse_u32(cps, a_end + 1, b_end));
        v[0] = major;
        v[1] = minor;
        if (patch) {
            auto p = TRY(parse_u32(cps, patch->first, patch->second));
            v[2] = p;
        }
        return v;
    }
    return fail("Invalid version format");
}

}  // namespace

Result<bool> compare_semver(std::string_view version1, std::string_view op, std::string_view version2) {
    auto a = TRY(find_version(version1));
    auto b = TRY(find_version(version2));
    const auto cmp = a <=> b;
    if (op == "=" || op == "eq") return cmp == 0;
    if (op == ">" || op == "gt") return cmp > 0;
    if (op == "<" || op == "lt") return cmp < 0;
    if (op == ">=" || op == "ge") return cmp >= 0;
    if (op == "<=" || op == "le") return cmp <= 0;
    if (op == "!=" || op == "ne") return cmp != 0;
    return fail("Invalid operator");
}

}  // namespace project::thelib::version
