#pragma once
// Path numbers of the traced SVG: at most two decimals, no trailing zeros.
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace project::thelib::trace {

// v rounded to hundredths, as "{:.2f}" prints that without its trailing
// zeros (and never "-0"). Below 1e9 the hundredths are an exact integer k and
// the nearest double to k / 100 prints as k's digits, so those are written
// straight from k.
inline void put_number(std::string& out, double v) {
    const double k = std::round(v * 100.0);
    if (std::abs(v) < 1e9) {
        long long q = static_cast<long long>(k);
        if (q == 0) {
            out += '0';
            return;
        }
        if (q < 0) out += '-', q = -q;
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, q / 100).ptr;
        out.append(buf, end);
        const int cents = int(q % 100);
        if (cents) {
            out += '.';
            out += char('0' + cents / 10);
            if (cents % 10) out += char('0' + cents % 10);
        }
        return;
    }
    double r = k / 100.0;
    if (r == 0.0) r = 0.0;  // no "-0"
    std::string s = fmt::format("{:.2f}", r);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    out += s;
}

}  // namespace project::thelib::trace
