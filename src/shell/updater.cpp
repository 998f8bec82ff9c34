#include "shell/updater.h"

#include <vector>


#include "app/package.h"
#include "thelib/http_client.h"
#include "thelib/log.h"

namespace project::shell::updater {

namespace {

constexpr std::string_view kTarget = "project::shell::updater";
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::string_view kTooLarge = "the release manifest is larger than 1 MiB";
using thelib::json::Json;

struct Version {
    long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

bool numeric(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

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
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a == b ? 0 : (a < b ? -1 : 1);
    }
    if (na != nb) return na ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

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

Result<Json> check(const Settings& settings, const std::string& current) {
    thelib::http_client::Request request;
    request.url = settings.endpoint();
    request.headers = {{"Accept", "application/json"}};
    request.options.redirect_protocols = "https";
    request.options.max_redirects = 5;
    request.options.connect_timeout = 10;
    request.options.timeout = 30;
    request.options.user_agent = std::string(app::package::kProductName) + "/" + app::package::kVersion;
    log::info(kTarget, "checking for updates at {}", request.url);
    auto got = thelib::http_client::fetch_text(request, kMaxManifest, std::string(kTooLarge));
    if (!got) {
        if (got.error() == kTooLarge) return fail(got.error());
        return fail("update check failed: " + got.error());
    }
    if (got->status == 204) return Json(nullptr);
    if (got->status < 200 || got->status >= 300)
        return fail("update check failed: the release server answered HTTP " + std::to_string(got->status));
    return parse_manifest(got->body, current);
}

}  // namespace project::shell::updater
