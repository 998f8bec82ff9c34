#pragma once
// The "{:?}" rendering of a set of texts in log lines: {"a", "b"}.
#include <string>

#include "thelib/text/json.h"

namespace project::thelib {

template <class Texts>
std::string debug_set(const Texts& texts) {
    std::string out = "{";
    bool first = true;
    for (const auto& t : texts) {
        if (!first) out += ", ";
        first = false;
        out += json::quoted(t);
    }
    out += "}";
    return out;
}

}  // namespace project::thelib
