#pragma once
// The web interface compiled into the executable: Brotli-compressed files
// keyed by absolute path ("/index.html", "/assets/index-1a2b.js").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "thelib/base/result.h"

namespace project::shell::assets {

struct Entry {
    const char* key;
    const unsigned char* data;  // compressed
    std::size_t size;
    std::size_t raw_size;
};

// Generated at build time, sorted by key.
extern const Entry kEntries[];
extern const std::size_t kEntryCount;

const Entry* find(std::string_view key);
// The exact path, then path + ".html", then "/index.html".
const Entry* resolve(std::string_view path);
std::string content_type(std::string_view key);
Result<std::string> decompress(const Entry& entry);

}  // namespace project::shell::assets
