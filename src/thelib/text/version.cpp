/*
 * Compares version strings in two ways. compare_versions parses strict semantic versions into
 * Version and orders them field by field, then by pre-release identifiers. compare_semver instead
 * scans free text for the first major.minor[.patch], decoding it with ICU so that any Unicode
 * decimal digit can start a match, and then compares the three numbers under a named operator.
 */
#include "thelib/text/version.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace project::thelib::version {

namespace {

struct Version {
    long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

bool numeric(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

Result<Version> parse_version(std::string text) {
    const std::string original = text;
    auto bad = [&] { return fail("invalid version: " + original); };
    // For example, v1.2.3-rc.1+build first loses its prefix and then its build metadata, which
    // leaves text as 1.2.3 and pre as rc.1.
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
    if (auto plus = text.find('+'); plus != std::string::npos) text.resize(plus);
    std::string pre;
    if (auto dash = text.find('-'); dash != std::string::npos) {
        pre = text.substr(dash + 1);
        text.resize(dash);
        if (pre.empty()) return bad();
    }
    Version v;
    long* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t i = 0;
    for (int f = 0; f < 3; ++f) {
        auto dot = text.find('.', i);
        if ((f < 2) == (dot == std::string::npos)) return bad();
        const std::string part = text.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        // Allowing at most nine digits keeps stol within the range of long. A leading zero is
        // refused unless the field is just 0.
        if (!numeric(part) || part.size() > 9 || (part.size() > 1 && part[0] == '0')) return bad();
        *fields[f] = std::stol(part);
        i = dot + 1;
    }
    // Dots split pre into identifiers. An empty identifier, as in rc..1 or after a trailing dot,
    // fails.
    for (std::size_t j = 0; !pre.empty() && j <= pre.size();) {
        auto dot = pre.find('.', j);
        if (dot == std::string::npos) dot = pre.size();
        const std::string id = pre.substr(j, dot - j);
        if (id.empty()) return bad();
        v.pre.push_back(id);
        j = dot + 1;
    }
    return v;
}

int compare_ids(const std::string& a, const std::string& b) {
    const bool na = numeric(a), nb = numeric(b);
    if (na && nb) {
        // Numeric identifiers compare by length first and then as text, which gives numeric order
        // when neither has leading zeros. A numeric identifier sorts before an alphanumeric one.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    if (na != nb) return na ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
}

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
        // U8_NEXT advances i past one sequence and sets c negative for an ill-formed one, which
        // is_digit then rejects.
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
        // The value is checked after every digit, so it stays within 32 bits and the next multiply
        // cannot overflow 64 bits. For example, 4294967296 fails at its last digit.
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
        // A candidate without a dot and at least one digit after it is dropped, and the scan moves
        // on by one code point.
        if (a_end >= cps.size() || cps[a_end].c != '.') continue;
        std::size_t b_end = digit_run_end(cps, a_end + 1);
        if (b_end == a_end + 1) continue;
        std::optional<std::pair<std::size_t, std::size_t>> patch;
        if (b_end < cps.size() && cps[b_end].c == '.') {
            std::size_t c_end = digit_run_end(cps, b_end + 1);
            // The patch is optional, so both 1.2. and 1.2.x leave v[2] at 0.
            if (c_end > b_end + 1) patch = std::pair{b_end + 1, c_end};
        }
        std::array<std::uint32_t, 3> v{0, 0, 0};
        // Once a candidate matches, a parse failure is returned instead of trying the next
        // candidate. For example, a run of non-ASCII digits fails with invalid digit found in
        // string.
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
    // The arrays compare lexicographically, so 1.2 and 1.2.0 are equal.
    const auto cmp = a <=> b;
    if (op == "=" || op == "eq") return cmp == 0;
    if (op == ">" || op == "gt") return cmp > 0;
    if (op == "<" || op == "lt") return cmp < 0;
    if (op == ">=" || op == "ge") return cmp >= 0;
    if (op == "<=" || op == "le") return cmp <= 0;
    if (op == "!=" || op == "ne") return cmp != 0;
    return fail("Invalid operator");
}

Result<int> compare_versions(const std::string& a, const std::string& b) {
    auto va = parse_version(a);
    if (!va) return fail(va.error());
    auto vb = parse_version(b);
    if (!vb) return fail(vb.error());
    for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}})
        if (x != y) return x < y ? -1 : 1;
    // A pre-release sorts before its release.
    if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int c = compare_ids(va->pre[i], vb->pre[i]); c != 0) return c;
    if (va->pre.size() == vb->pre.size()) return 0;
    // When the common prefix is equal, the longer list sorts later, so 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return va->pre.size() < vb->pre.size() ? -1 : 1;
}

}  // namespace project::thelib::version
