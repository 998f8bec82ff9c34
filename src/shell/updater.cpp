/*
 * Reads the release-server address and the minisign public key from the environment or the build
 * defaults, and checks the form of both. It also orders semantic-style version texts and asks the
 * release server over libcurl whether a newer release exists. settings_from_env must succeed
 * before check runs. check takes those Settings, fetches the endpoint into a size-capped buffer
 * and hands the body, with the running version, to parse_manifest. That answers null when the
 * offered release is not newer, or an object with the version, current version, notes and date;
 * libcurl is initialised once per process.
 */
#include "shell/updater.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <sodium.h>

#include "app/package.h"
#include "thelib/log.h"

#if !defined(QUILLMARSH_RELEASE_SERVER) || !defined(QUILLMARSH_UPDATER_PUBKEY)
#error "the build defines the updater's defaults"
#endif

namespace project::shell::updater {

namespace {

constexpr std::string_view kTarget = "project::shell::updater";
// Manifest bodies beyond 1 MiB (1 << 20 bytes) are refused by collect while they download.
constexpr std::size_t kMaxManifest = 1 << 20;
using thelib::json::Json;

// An empty variable counts as unset, so setting it to "" falls back to the build default.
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
    // The loop runs once past the last dot so that the final part is checked too; i ends at size +
    // 1.
    while (i <= host.size()) {
        auto dot = host.find('.', i);
        if (dot == std::string::npos) dot = host.size();
        const std::string part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

// Decodes standard Base64, skipping CR and LF; any other character outside the alphabet fails.
Result<std::vector<unsigned char>> base64(const std::string& text) {
    // An empty vector has no buffer to hand the decoder.
    if (text.empty()) return std::vector<unsigned char>{};
    // Decoded data is never longer than its text, so this buffer is large enough; it is shrunk to
    // the real length below.
    std::vector<unsigned char> out(text.size());
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\n\r", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("not Base64 text");
    out.resize(len);
    return out;
}

struct Version {
    long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

bool numeric(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Accepts "[v]MAJOR.MINOR.PATCH[-PRE][+BUILD]". Build metadata is dropped, each core number is 1
// to 9 digits with no leading zero (so stol cannot overflow), and the pre-release is split on dots
// into non-empty identifiers. Example: "v1.2.3-rc.1+build" gives 1, 2, 3 with pre ["rc", "1"],
// while "1.02.3", "1.2" and "1.2.3-" fail.
Result<Version> parse_version(std::string text) {
    const std::string original = text;
    auto bad = [&] { return fail("invalid version: " + original); };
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
        if (!numeric(part) || part.size() > 9 || (part.size() > 1 && part[0] == '0')) return bad();
        *fields[f] = std::stol(part);
        i = dot + 1;
    }
    // j runs one past the last dot so the last identifier is taken; "rc..1" fails on its empty
    // middle identifier.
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

// Numeric identifiers compare by digit count, then by text, so "9" < "10". A numeric identifier
// sorts before an alphanumeric one, and two alphanumeric ones compare bytewise, so "alpha" <
// "beta".
int compare_ids(const std::string& a, const std::string& b) {
    const bool na = numeric(a), nb = numeric(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    if (na != nb) return na ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
}

// curl_global_init is not thread-safe, so call_once keeps concurrent checks from running it twice.
void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::string text;
    bool too_large = false;
};

// Returning less than size * count makes curl_easy_perform stop with a write error. too_large
// records the reason so that check can report the size limit instead of the generic failure.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    if (body->text.size() + size * count > kMaxManifest) {
        body->too_large = true;
        return 0;
    }
    body->text.append(data, size * count);
    return size * count;
}

}  // namespace

// Uses libcurl's URL parser and demands a host and the https scheme; plain http is allowed only
// for a loopback host. Query and fragment are refused, and the answer is the text with every
// trailing slash removed.
Result<std::string> check_server(const std::string& server) {
    CURLU* url = curl_url();
    // done frees the handle on each path; scheme and host are copied into strings before it runs.
    auto done = [&] { curl_url_cleanup(url); };
    if (curl_url_set(url, CURLUPART_URL, server.c_str(), 0) != CURLUE_OK) {
        done();
        return fail("invalid release server address: " + server);
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url, CURLUPART_HOST, &host, 0);
    const std::string s = scheme ? scheme : "", h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    done();
    if (h.empty()) return fail("invalid release server address: " + server);
    if (s != "https" && !(s == "http" && is_loopback(h)))
        return fail("the release server address must use https: " + server);
    // This is checked on the raw text, so a '?' or '#' that the parser accepted is still refused.
    if (server.find_first_of("?#") != std::string::npos)
        return fail("the release server address must not hold a query or fragment: " + server);
    std::string base = server;
    while (base.ends_with('/')) base.pop_back();
    return base;
}

// Expects Base64 of a whole minisign public-key file: an "untrusted comment:" line, then a second
// Base64 line. That line must decode to 42 bytes beginning with 'E' 'd'. Only the form is checked
// here; nothing is verified with the key.
Status check_pubkey(const std::string& pubkey) {
    auto file = base64(pubkey);
    if (!file) return fail("invalid updater public key: not Base64 text");
    const std::string text(file->begin(), file->end());
    auto nl = text.find('\n');
    if (nl == std::string::npos || !text.starts_with("untrusted comment:"))
        return fail("invalid updater public key: not a minisign public-key file");
    std::string line = text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto key = base64(line);
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return fail("invalid updater public key: not an Ed25519 minisign key");
    return {};
}

// libsodium is initialised before its Base64 decoder reads the key. Each value comes from its
// environment variable when that is set and non-empty, else from the build define, and an invalid
// server or key fails the whole result.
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

// Compares major, minor and patch numerically, then pre-release identifiers pairwise; of two lists
// equal so far, the shorter sorts first. Examples: "1.0.0-alpha" against "1.0.0" gives -1, and
// "1.0.0-rc.1" against "1.0.0-rc.1.2" gives -1. "v1.0.0+a" against "1.0.0" gives 0, because build
// metadata is ignored.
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
    return va->pre.size() < vb->pre.size() ? -1 : 1;
}

// `version` must be present and a string. `notes` and `pub_date` may be missing, null or a string,
// and are copied as null when absent. Null is answered when the manifest version is not newer than
// current, equal included.
Result<Json> parse_manifest(const std::string& text, const std::string& current) {
    auto doc = thelib::json::parse(text);
    if (!doc) return fail("invalid release manifest: " + doc.error());
    if (!doc->is_object()) return fail("invalid release manifest: expected an object");
    auto field = [&](const char* name) -> Result<Json> {
        auto it = doc->find(name);
        if (it == doc->end() || it->is_null()) return Json(nullptr);
        if (!it->is_string()) return fail(std::string("invalid release manifest: `") + name + "` must be a string");
        return *it;
    };
    auto version = field("version");
    if (!version) return fail(version.error());
    if (version->is_null()) return fail("invalid release manifest: `version` is missing");
    auto notes = field("notes");
    if (!notes) return fail(notes.error());
    auto date = field("pub_date");
    if (!date) return fail(date.error());
    auto order = compare_versions(version->get<std::string>(), current);
    if (!order) return fail("invalid release manifest: " + order.error());
    if (*order <= 0) return Json(nullptr);
    Json answer = Json::object();
    answer["version"] = *version;
    answer["currentVersion"] = current;
    answer["notes"] = *notes;
    answer["date"] = *date;
    return answer;
}

// Performs one blocking GET of settings.endpoint() and keeps at most 1 MiB of body. HTTP 204
// answers null (no update), any other status outside 200 to 299 fails, and a 2xx body goes to
// parse_manifest.
Result<Json> check(const Settings& settings, const std::string& current) {
    init_curl();
    const std::string url = settings.endpoint();
    CURL* curl = curl_easy_init();
    if (!curl) return fail("the HTTP client could not be started");
    Body body;
    char error[CURL_ERROR_SIZE] = {0};
    const std::string agent = std::string(app::package::kProductName) + "/" + app::package::kVersion;
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The first request may use http, which check_server allows only for loopback, but redirects
    // may only go to https, and at most five are followed.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Stops libcurl from using signals for its timeouts, which is required when it runs on a
    // thread other than the main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    log::info(kTarget, "checking for updates at {}", url);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // The status is read before the handle is cleaned up; it stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // This is tested before rc because the aborted write also makes rc a failure.
    if (body.too_large) return fail("the release manifest is larger than 1 MiB");
    if (rc != CURLE_OK) return fail("update check failed: " + std::string(*error ? error : curl_easy_strerror(rc)));
    if (status == 204) return Json(nullptr);
    if (status < 200 || status >= 300)
        return fail("update check failed: the release server answered HTTP " + std::to_string(status));
    return parse_manifest(body.text, current);
}

}  // namespace project::shell::updater
