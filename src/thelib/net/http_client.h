#pragma once
// The one HTTP client: libcurl, one easy handle per request, TLS verified with
// the system's roots, only http and https (also after a redirect). The body is
// handed to the caller chunk by chunk as it arrives. Every transfer has a stall
// limit: it fails once less than kStallBytesPerSecond have arrived on average
// over the stall time (30 s, or QUILLMARSH_HTTP_STALL_SECONDS), and a
// connection not made within that time fails too unless the caller sets its own.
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

inline constexpr const char* kStallEnv = "QUILLMARSH_HTTP_STALL_SECONDS";
inline constexpr long kStallSeconds = 30;
inline constexpr long kStallBytesPerSecond = 1024;
// The stall time in force: the environment's whole number of seconds (1 to
// 3600), else kStallSeconds.
long stall_seconds();

struct Options {
    // Schemes a redirect may lead to ("http,https" or "https").
    std::string redirect_protocols = "http,https";
    long max_redirects = 10;
    // Seconds. A connect_timeout of 0 means the stall time, a timeout of 0 none.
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

// Called once with the final status, as soon as its head has arrived, so that
// an error status is answered without waiting for a body (a 3xx, which may be
// followed, at its body or its end instead). Returning an error stops the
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
