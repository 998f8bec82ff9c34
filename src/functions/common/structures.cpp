/*
 * Parses and serializes the "profile" and "matches" sections of a function definition, and checks
 * a definition's matches against the running application. Parsing never fails: missing or mistyped
 * members fall back to null, empty text or empty sets. fits_current_app then turns an empty
 * platform set or an out-of-range app version into the reason the function is ignored.
 */
#include "functions/common/structures.h"

#include "thelib/proc/sys.h"
#include "thelib/text/text_case.h"
#include "thelib/text/version.h"

namespace project::functions::common::structures {

namespace {

// Gives empty text for a non-object, a missing key or a value that is not text.
std::string text_member(const Json& value, const char* key) {
    if (!value.is_object()) return "";
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

// Every element lower-cased; an element that is not a text adds "".
std::unordered_set<std::string> lower_set(const Json& value, const char* key) {
    std::unordered_set<std::string> out;
    if (!value.is_object()) return out;
    auto it = value.find(key);
    if (it == value.end() || !it->is_array()) return out;
    for (const auto& item : *it)
        out.insert(item.is_string() ? thelib::text_case::to_lower(item.get_ref<const std::string&>()) : "");
    return out;
}

// The set has no fixed order, so the order of the array is unspecified.
Json to_array(const std::unordered_set<std::string>& set) {
    Json out = Json::array();
    for (const auto& s : set) out.push_back(s);
    return out;
}

}  // namespace

Json member_or_null(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? Json(nullptr) : *it;
}

FunctionProfile FunctionProfile::from_json(const Json& value) {
    FunctionProfile p;
    p.title = member_or_null(value, "title");
    p.summary = member_or_null(value, "summary");
    p.authors = member_or_null(value, "authors");
    p.version = text_member(value, "version");
    p.website = text_member(value, "website");
    return p;
}

Json FunctionProfile::to_json() const {
    return Json{{"authors", authors}, {"summary", summary}, {"title", title}, {"version", version}, {"website", website}};
}

FunctionMatches FunctionMatches::from_json(const Json& value) {
    FunctionMatches m;
    m.extensions = lower_set(value, "extensions");
    m.platforms = lower_set(value, "platforms");
    const Json app = member_or_null(value, "app");
    m.app_min = text_member(app, "min");
    m.app_max = text_member(app, "max");
    return m;
}

Json FunctionMatches::to_json() const {
    return Json{{"app", {{"max", app_max}, {"min", app_min}}},
                {"extensions", to_array(extensions)},
                {"platforms", to_array(platforms)}};
}

// Platforms are checked first: an empty set always fails, and a "*" entry matches any platform.
Status FunctionMatches::fits_current_app() const {
    if (platforms.empty()) return fail("Ignore the function, not found platforms in matches");
    const std::string platform = thelib::sys::get_platform();
    if (!platforms.contains(platform) && !platforms.contains("*"))
        return fail("Ignore the function, not match current platform: " + platform);

    // Read once, whether or not there are bounds.
    const std::string app_version = thelib::sys::get_app_version();
    struct Bound {
        const std::string& version;
        const char* op;
        const char* reason;
        const char* sign;
    };
    const Bound bounds[] = {
        {app_min, ">=", "Ignore the function, current app version is lower than min version: ", " < "},
        {app_max, "<=", "Ignore the function, current app version is higher than max version: ", " > "},
    };
    // Each non-empty bound is tested in turn, min before max. With min "1.2.0" and app "1.1.0",
    // the >= test is false, and the reason ends with "1.1.0 < 1.2.0".
    for (const Bound& b : bounds) {
        if (b.version.empty()) continue;
        auto ok = thelib::version::compare_semver(app_version, b.op, b.version);
        // A version text that compare_semver cannot use fails with that function's own error
        // instead of a reason.
        if (!ok) return fail(ok.error());
        if (!*ok)
            return fail(b.reason + app_version + b.sign + b.version);
    }
    return {};
}

}  // namespace project::functions::common::structures
