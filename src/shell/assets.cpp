/*
 * Looks up the Brotli-compressed web files built into the executable and turns one into a
 * response. find bisects the sorted table. resolve normalises a request path and falls back step
 * by step until some entry is found. content_type and decompress then give the media type and the
 * inflated body of the chosen entry.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "thelib/text/text_case.h"

namespace project::shell::assets {

const Entry* find(std::string_view key) {
    const Entry* end = kEntries + kEntryCount;
    // lower_bound depends on kEntries being sorted by key bytes. e.key becomes a string_view, so
    // keys are compared by content, not by pointer.
    const Entry* it = std::lower_bound(kEntries, end, key, [](const Entry& e, std::string_view k) { return e.key < k; });
    if (it == end || it->key != key) return nullptr;
    return it;
}

const Entry* resolve(std::string_view path) {
    std::string key(path);
    // "assets/a.js" becomes "/assets/a.js". An empty path becomes "/", which is then tried as "/",
    // "/.html" and finally "/index.html".
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    if (const Entry* e = find(key)) return e;
    if (const Entry* e = find(key + ".html")) return e;
    return find("/index.html");
}

std::string content_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".xml", "application/xml"},
        {".webmanifest", "application/manifest+json"},
    }};
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a directory, so "/a.b/file" has no extension and gets
    // the generic type.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
    // The extension keeps its dot and is lowercased, so "/logo.PNG" matches ".png".
    const std::string ext = thelib::text_case::ascii_lower(key.substr(dot));
    for (const auto& [e, type] : kTypes)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

Result<std::string> decompress(const Entry& entry) {
    // BrotliDecoderDecompress writes at most size bytes into this buffer and sets size to the
    // count it wrote.
    std::string out(entry.raw_size, '\0');
    std::size_t size = entry.raw_size;
    auto rc = BrotliDecoderDecompress(entry.size, entry.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    // The inflated length must equal raw_size exactly, so a short result fails just as a decoder
    // error does.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size) return fail("damaged asset " + std::string(entry.key));
    return out;
}

}  // namespace project::shell::assets
