/*
 * Builds the updater's settings. The release server address and the signing public key each come
 * from the environment when set and not empty, and otherwise from values the build defines. The
 * address goes through libcurl's URL parser and must have a host. It must use https, or http to a
 * loopback host, must hold no '?' or '#', and loses its trailing slashes. The key must parse as a
 * minisign public key. libsodium is initialised first, and the first failing step ends
 * settings_from_env with its message.
 */
#include "app/release.h"

#include <cstdlib>

#include <curl/curl.h>
#include <sodium.h>
#include <vector>

#include "thelib/text/log_text.h"

#if !defined(QUILLMARSH_RELEASE_SERVER) || !defined(QUILLMARSH_UPDATER_PUBKEY)
#error "the build defines the updater's defaults"
#endif

namespace project::app::release {

namespace {

// An unset variable and an empty one both give the fallback.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

bool is_loopback(const std::string& host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8 in dotted form
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        auto dot = host.find('.', i);
        if (dot == std::string::npos) dot = host.size();
        const std::string part = host.substr(i, dot - i);
        // At most three digits, so stoi cannot throw here, and "256" fails the range test.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

}  // namespace

Result<std::string> check_server(const std::string& server) {
    // Refusals show the address with its credentials and query values masked.
    const std::string shown = thelib::log_text::url(server);
    CURLU* url = curl_url();
    auto done = [&] { curl_url_cleanup(url); };
    if (curl_url_set(url, CURLUPART_URL, server.c_str(), 0) != CURLUE_OK) {
        done();
        return fail("invalid release server address: " + shown);
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url, CURLUPART_HOST, &host, 0);
    // A part libcurl could not give stays null and becomes an empty string, so a URL without a
    // host is refused just below.
    const std::string s = scheme ? scheme : "", h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    done();
    if (h.empty()) return fail("invalid release server address: " + shown);
    if (s != "https" && !(s == "http" && is_loopback(h)))
        return fail("the release server address must use https: " + shown);
    // Checks the raw text, so a '?' or '#' anywhere in it refuses the address.
    if (server.find_first_of("?#") != std::string::npos)
        return fail("the release server address must not hold a query or fragment: " + shown);
    std::string base = server;
    while (base.ends_with('/')) base.pop_back();
    return base;
}

Status check_pubkey(const std::string& pubkey) {
    if (auto key = thelib::minisign::parse_public_key_base64(pubkey); !key)
        return fail("invalid updater public key: " + key.error());
    return {};
}

Result<Settings> settings_from_env() {
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    Settings s;
    auto server = check_server(env_or(kServerEnv, QUILLMARSH_RELEASE_SERVER));
    if (!server) return fail(server.error());
    s.server = *server;
    s.pubkey = env_or(kPubkeyEnv, QUILLMARSH_UPDATER_PUBKEY);
    if (auto st = check_pubkey(s.pubkey); !st) return fail(st.error());
    return s;
}

}  // namespace project::app::release
