/*
 * Validates a tool definition into a ToolFunction and turns a tool back into JSON. new_ checks, in
 * order: type, profile, matches, the bin path for this platform, version arguments and required
 * version. It fails with the first problem as the reason. The chosen bin path is checked before it
 * is stored. A path containing "/" is confined under the application data directory, while a bare
 * name is kept for the search path.
 */
#include "functions/tool/structures.h"

#include <filesystem>
#include <string_view>

#include "app/resource.h"
#include "thelib/proc/sys.h"
#include "thelib/text/utf8.h"

namespace project::functions::tool::structures {

using common::structures::member_or_null;

namespace {

// A missing, null, numeric or other non-string value becomes "".
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The text with each NUL written as the JSON escape \u0000, for a message.
std::string shown_nul(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') out += "\\u0000";
        else out += c;
    }
    return out;
}

// A text with "/" names a place under the application data directory, part by
// part; a text without one is a program name for the search path.
Result<std::string> resolve_bin_path(const std::string& text) {
    // The system reads a path only up to a NUL: "tr\0ue" would run tr.
    if (text.find('\0') != std::string::npos) return fail("Invalid bin path: " + shown_nul(text));
    // A bare name such as "tr" is returned unchanged and is not checked against the data
    // directory.
    if (text.find('/') == std::string::npos) return text;
    auto base = app::resource::get_app_data_dir();
    // This fails when the application data directory cannot be found.
    if (!base) return fail(base.error());

    // A downloaded definition must not point at a program outside the data directory.
    std::filesystem::path joined = *base;
    std::string_view rest = text;
    // The loop splits on '/' and skips empty parts. So "/usr/bin/x" becomes base/usr/bin/x, and a
    // leading slash cannot make the joined path absolute and replace the base.
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Any ".." part is refused outright, so "a/../b" fails even though it would normalize to a
        // path under the base.
        if (part == "..") return fail("Invalid bin path: " + text);
        if (!part.empty()) joined /= std::string(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const auto normal = joined.lexically_normal();
    const auto inside = normal.lexically_relative(base->lexically_normal());
    // The lexical check refuses a result that has no relative form from the base, or that starts
    // by leaving it.
    if (inside.empty() || *inside.begin() == "..") return fail("Invalid bin path: " + text);
    // The joined path is returned, not its normalized form.
    return thelib::utf8::lossy(joined.string());
}

}  // namespace

Result<ToolFunction> ToolFunction::new_(const std::string& name, const Json& config, const std::string& worker_file,
                                        const std::string& worker_utils_file) {
    const std::string type = text_or_empty(member_or_null(config, "type"));
    // A missing type reads as "" and is refused like any other unknown type.
    if (type != "tool.exe" && type != "tool.model") return fail("Ignore the function, unknown type: " + type);

    const Json profile = member_or_null(config, "profile");
    if (profile.is_null()) return fail("Not found `profile` key in config data");
    const Json matches = member_or_null(config, "matches");
    if (matches.is_null()) return fail("Not found `matches` key in config data");

    ToolFunction t;
    t.profile = FunctionProfile::from_json(profile);
    t.matches = FunctionMatches::from_json(matches);
    // Whether the tool fits this app is checked before its bin data is read, so a foreign tool
    // fails for that reason alone.
    if (auto fits = t.matches.fits_current_app(); !fits) return fail(fits.error());

    const Json bin = member_or_null(config, "bin");
    // bin.path is expected to be an object keyed by platform name. A value that is not an object
    // passes this check, but chooses nothing and fails below.
    const Json paths = member_or_null(bin, "path");
    if (paths.is_null()) return fail("Not found `bin.path` key in config data");
    // The platform's member wins even when it is empty or null.
    Json chosen = nullptr;
    if (paths.is_object()) {
        auto it = paths.find(thelib::sys::get_platform());
        // "*" is consulted only when the platform has no member. With neither, the definition
        // fails.
        if (it == paths.end()) it = paths.find("*");
        if (it != paths.end()) chosen = *it;
    }
    if (chosen.is_null()) return fail("Not found bin path for current platform");
    auto bin_path = resolve_bin_path(text_or_empty(chosen));
    if (!bin_path) return fail(bin_path.error());

    const Json args = member_or_null(bin, "version_arguments");
    if (args.is_array())
        for (const auto& a : args) t.bin_version_args.push_back(text_or_empty(a));
    // Only executables need arguments, because the availability probe runs them; model tools may
    // have none.
    if (type == "tool.exe" && t.bin_version_args.empty())
        return fail("Missing `version_arguments` in config data for tool.exe");

    const Json required = member_or_null(bin, "required_version");
    // Absent or non-string bounds become "", meaning no bound.
    t.required_bin_version.min = text_or_empty(member_or_null(required, "min"));
    t.required_bin_version.max = text_or_empty(member_or_null(required, "max"));
    // Installation is kept as the raw JSON, and is null when absent.
    t.installation = member_or_null(bin, "installation");

    t.name = name;
    t.func_type = type;
    t.worker_file = worker_file;
    t.worker_utils_file = worker_utils_file;
    // available and version keep their defaults, false and "", until something else sets them.
    t.bin_path = std::move(*bin_path);
    return t;
}

// available is included, so a reply shows the cached check result as of the moment the catalogue
// was copied.
Json ToolFunction::to_json() const {
    return Json{{"name", name},
                {"func_type", func_type},
                {"profile", profile.to_json()},
                {"matches", matches.to_json()},
                {"worker_file", worker_file},
                {"worker_utils_file", worker_utils_file},
                {"bin_path", bin_path},
                {"bin_version_args", bin_version_args},
                {"required_bin_version", {{"max", required_bin_version.max}, {"min", required_bin_version.min}}},
                {"installation", installation},
                {"available", available},
                {"version", version}};
}

}  // namespace project::functions::tool::structures
