#pragma once
// The one HTTP client: libcurl, one easy handle per request, TLS verified with
// the system's roots, only http and https (also after a redirect). The body is
// handed to the caller chunk by chunk as it arrives.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::http_client {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Options {
    // Schemes a redirect may lead to ("http,https" or "https").
    std::string redirect_protocols = "http,https";
    long max_redirects = 10;
    // Seconds; 0 means none.
    long connect_timeout = 0;
    long timeout = 0;
    std::string user_agent;
    // The error of a redirect to a scheme that redirect_protocols refuses, from
    // the address it led to; by default "the server redirected to <address>, which is not allowed".
    std::function<std::string(const std::string& target)> refused_redirect;
};

struct Request {
    std::string url;
    Headers headers;
    // Sent as "Range: bytes=N-".
    std::optional<std::uint64_t> range_from;
    Options options;
};

// Called with the final status before the first chunk of a body (and once,
// without chunks, when the body is empty). Returning an error stops the
// transfer; the error is what `get` answers.
using HeadHandler = std::function<Status(long status)>;
using ChunkHandler = std::function<Status(std::string_view chunk)>;

struct Response {
    long status = 0;
    std::string effective_url;
};

// Names must be tokens; values may not hold control bytes other than tab.
Status check_header(std::string_view name, std::string_view value);
// Only http:// and https:// addresses.
Status check_url(const std::string& url);

// The status with its standard reason phrase: "404 Not Found".
std::string status_text(long status);

Result<Response> get(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk);

// The same, with the body's announced length beside the status.
struct Head {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> content_range;  // the Content-Range header's value
};
using HeadInfoHandler = std::function<Status(const Head& head)>;
Result<Response> get_with_head(const Request& request, const HeadInfoHandler& on_head, const ChunkHandler& on_chunk);

// A small body held in memory; past max_bytes the transfer stops, the body is
// dropped and too_large is set.
struct Fetched {
    long status = 0;
    std::string body;
    bool too_large = false;
};
Result<Fetched> fetch_text(const Request& request, std::size_t max_bytes);

}  // namespace project::thelib::http_client
