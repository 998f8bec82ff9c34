/*
 * Performs HTTP GET requests with libcurl's easy interface, checking the URL scheme and header
 * names and values, announcing the final response head once, streaming body chunks and ending
 * stalled transfers. get_with_head fills a Transfer on its stack that three curl callbacks share:
 * read_header announces the head at the blank line ending it, write_body announces first if that
 * has not happened and passes each chunk on, and watch_stall ends a transfer that stays below a
 * byte rate. A callback's failure is stored in Transfer::error and stops curl; after the transfer
 * that text takes precedence over curl's own. get and fetch_text are built on get_with_head.
 */
#include "thelib/net/http_client.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

namespace project::thelib::http_client {

namespace {

// curl_global_init runs once per process through call_once, before the first easy handle is made.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The token characters allowed in a header name: digits, ASCII letters, folded to lower case by OR
// 0x20, and the listed symbols; every byte of 128 or above fails.
bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

using Clock = std::chrono::steady_clock;

// Lives on get_with_head's stack for the whole transfer and is the user pointer of all three
// callbacks.
struct Transfer {
    CURL* curl = nullptr;
    const HeadInfoHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;
    // Makes on_head run at most once per transfer, whichever of the three places announces first.
    bool head_seen = false;
    std::string error;  // set by a handler that stopped the transfer
    // The stall watch: bytes received when the current span began.
    long stall_seconds = kStallSeconds;
    Clock::time_point span_start{};
    curl_off_t span_bytes = 0;
};

// The content length is set only when curl knows it, a value of 0 or more; Content-Range is the
// first such header of the most recent response.
Status announce(Transfer& t) {
    if (t.head_seen) return {};
    t.head_seen = true;
    Head head;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
    curl_header* range = nullptr;
    if (curl_easy_header(t.curl, "Content-Range", 0, CURLH_HEADER, -1, &range) == CURLHE_OK && range && range->value)
        head.content_range = range->value;
    return (*t.on_head)(head);
}

// The blank line that ends a head. Heads of 1xx answers come before the final
// one, and a 3xx may be followed by curl: neither is announced here.
size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // Header lines other than the blank one, and everything after the announcement, are passed
    // through untouched.
    if (t.head_seen || (line != "\r\n" && line != "\n")) return n;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // A 100 Continue followed by a 200 announces only the 200's head. A 3xx that curl does not
    // follow is still announced after the transfer, by the announce call in get_with_head.
    if (status < 200 || (status >= 300 && status < 400)) return n;
    if (auto st = announce(t); !st) {
        t.error = st.error();
        // Answering fewer bytes than given makes curl abort the transfer; t.error holds the
        // reason.
        return 0;
    }
    return n;
}

// With 30 seconds, 1000 of 5000 bytes: "... for 30 seconds (1000 of 5000 bytes received)"; an
// unknown total leaves out " of ...".
std::string stall_text(long seconds, curl_off_t received, curl_off_t total) {
    std::string got = std::to_string(received);
    if (total > 0) got += " of " + std::to_string(total);
    return "The transfer stalled: less than " + std::to_string(kStallBytesPerSecond) + " bytes a second arrived for " +
           std::to_string(seconds) + (seconds == 1 ? " second (" : " seconds (") + got + " bytes received)";
}

// curl calls this at least once a second, data or not. A span ends once it
// has brought its share of bytes; one that lasts the stall time without it
// ends the transfer.
int watch_stall(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    // The span needs kStallBytesPerSecond times stall_seconds bytes; once dlnow has moved that far
    // past span_bytes, a new span starts from now and the current count.
    if (dlnow - t.span_bytes >= static_cast<curl_off_t>(kStallBytesPerSecond) * t.stall_seconds) {
        t.span_start = now;
        t.span_bytes = dlnow;
        return 0;
    }
    // A span short of its bytes fails only once it has lasted stall_seconds.
    if (now - t.span_start < std::chrono::seconds(t.stall_seconds)) return 0;
    t.error = stall_text(t.stall_seconds, dlnow, dltotal);
    // A non-zero return makes curl abort the transfer; t.error holds the reason.
    return 1;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Announcing here makes on_head run before the first chunk even when read_header never
    // announced.
    if (auto st = announce(t); !st) {
        t.error = st.error();
        return CURL_WRITEFUNC_ERROR;
    }
    if (auto st = (*t.on_chunk)(std::string_view(data, n)); !st) {
        t.error = st.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

}  // namespace

// The variable must be a whole decimal number from 1 to 3600: "45" is used, while "0", "10s" or
// "abc" fall back to kStallSeconds.
long stall_seconds() {
    const char* v = std::getenv(kStallEnv);
    if (!v || !*v) return kStallSeconds;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end == '\0' && n >= 1 && n <= 3600 ? n : kStallSeconds;
}

// CR and LF are control bytes, so a value can never add header lines; bytes of 128 or above are
// allowed in values but not in names.
Status check_header(std::string_view name, std::string_view value) {
    if (name.empty()) return fail("invalid HTTP header name: the name is empty");
    for (unsigned char c : name)
        if (!is_tchar(c)) return fail("invalid HTTP header name: " + std::string(name));
    for (unsigned char c : value)
        if ((c < 32 && c != '\t') || c == 127) return fail("failed to parse header value");
    return {};
}

Status check_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return fail("out of memory");
    char* scheme = nullptr;
    std::string s;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme)
        s = scheme;
    curl_free(scheme);
    curl_url_cleanup(u);
    // An address that does not parse fails at the request with curl's text.
    if (!s.empty() && s != "http" && s != "https")
        return fail("URL scheme is not allowed: " + s + " (only http and https)");
    return {};
}

// 404 gives "404 Not Found"; a code not listed, such as 499, gives just "499".
std::string status_text(long status) {
    static const std::pair<long, const char*> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : kReasons)
        if (code == status) return std::to_string(status) + " " + reason;
    return std::to_string(status);
}

// Adapts a handler that wants only the status code.
Result<Response> get(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
    return get_with_head(request, [&](const Head& head) { return on_head(head.status); }, on_chunk);
}

Result<Response> get_with_head(const Request& request, const HeadInfoHandler& on_head, const ChunkHandler& on_chunk) {
    // Checked again here so callers of get and get_with_head are held to the same rules as
    // download_file.
    if (auto st = check_url(request.url); !st) return fail(st.error());
    for (const auto& [name, value] : request.headers)
        if (auto st = check_header(name, value); !st) return fail(st.error());

    init_curl();
    CURL* curl = curl_easy_init();
    if (!curl) return fail("the HTTP client could not be started");
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    std::string range;
    // A range_from of 500 gives "500-", from byte 500 to the end.
    if (request.range_from) range = std::to_string(*request.range_from) + "-";

    Transfer t;
    t.curl = curl;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    t.stall_seconds = stall_seconds();
    t.span_start = Clock::now();
    char error[CURL_ERROR_SIZE] = {0};
    const Options& o = request.options;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are limited to the schemes in options; a refused one ends in
    // CURLE_UNSUPPORTED_PROTOCOL, which is reported below with its target.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, o.redirect_protocols.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, o.max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which a multithreaded program needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Without its own connect timeout, connecting may take as long as the stall time.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, o.connect_timeout > 0 ? o.connect_timeout : t.stall_seconds);
    if (o.timeout > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, o.timeout);
    if (!o.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent.c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // A proxy's answer to CONNECT is no head of the response.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_stall);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress must be enabled for curl to call watch_stall at all.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(curl);
    Response response;
    // The status of the last response, after any redirects curl followed.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.effective_url = effective;
    Status outcome;
    // A callback's reason comes first because curl's own code then reports only the aborted write
    // or callback.
    if (!t.error.empty()) {
        outcome = fail(t.error);
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL && response.status >= 300 && response.status < 400) {
        // curl's own words name only the scheme, not where the server sent it.
        const std::string target = response.effective_url;
        // options may word the refusal; otherwise the message names the target the server
        // redirected to.
        outcome = fail(o.refused_redirect ? o.refused_redirect(target)
                                          : "the server redirected to " + target + ", which is not allowed");
    } else if (rc != CURLE_OK) {
        outcome = fail(*error ? std::string(error) : std::string(curl_easy_strerror(rc)));
    } else if (auto st = announce(t); !st) {
        outcome = fail(st.error());
    }
    // The header list and handle are freed on every path past curl_easy_init, before the outcome
    // is returned.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (!outcome) return fail(outcome.error());
    return response;
}

// Collects the body into memory up to max_bytes. A body past the limit is not an error: the answer
// has too_large set and an empty body; with a max of 10, chunks of 6 and 5 set it at the second
// chunk.
Result<Fetched> fetch_text(const Request& request, std::size_t max_bytes) {
    Fetched out;
    auto r = get(
        request, [&](long status) -> Status {
            out.status = status;
            return {};
        },
        [&](std::string_view chunk) -> Status {
            if (out.body.size() + chunk.size() > max_bytes) {
                out.too_large = true;
                return fail("the body is larger than the limit");
            }
            out.body.append(chunk);
            return {};
        });
    if (out.too_large) {
        out.body.clear();
        return out;
    }
    if (!r) return fail(r.error());
    // The status is taken from the response, that of the last request after redirects.
    out.status = r->status;
    return out;
}

}  // namespace project::thelib::http_client
