#include "functions/file/structures.h"

#include "thelib/sys.h"
#include "thelib/version.h"

namespace project::functions::file::structures {

using common::structures::member_or_null;

Result<FileFunction> FileFunction::new_(const std::string& name, const Json& definition, const std::string& worker_file,
                                        const std::string& worker_utils_file) {
    const Json type = member_or_null(definition, "type");
    const std::string type_text = type.is_string() ? type.get<std::string>() : "";
    if (type_text != "file") return fail("Ignore the function, type is not file: " + type_text);

    const Json profile = member_or_null(definition, "profile");
    if (profile.is_null()) return fail("Not found `profile` key in config data");
    const Json matches_value = member_or_null(definition, "matches");
    if (matches_value.is_null()) return fail("Not found `matches` key in config data");

    FileFunction f;
    f.profile = FunctionProfile::from_json(profile);
    f.matches = FunctionMatches::from_json(matches_value);

    if (f.matches.platforms.empty()) return fail("Ignore the function, not found platforms in matches");
    const std::string platform = thelib::sys::get_platform();
    if (!f.matches.platforms.contains(platform) && !f.matches.platforms.contains("*"))
        return fail("Ignore the function, not match current platform: " + platform);

    const std::string app_version = thelib::sys::get_app_version();
    if (!f.matches.app_min.empty()) {
        auto ok = thelib::version::compare_semver(app_version, ">=", f.matches.app_min);
        if (!ok) return fail(ok.error());
        if (!*ok)
            return fail("Ignore the function, current app version is lower than min version: " + app_version + " < " +
                        f.matches.app_min);
    }
    if (!f.matches.app_max.empty()) {
        auto ok = thelib::version::compare_semver(app_version, "<=", f.matches.app_max);
        if (!ok) return fail(ok.error());
        if (!*ok)
            return fail("Ignore the function, current app version is higher than max version: " + app_version + " > " +
                        f.matches.app_max);
    }

    f.variables = member_or_null(definition, "variables");
    f.name = name;
    f.func_type = type_text;
    f.worker_file = worker_file;
    f.worker_utils_file = worker_utils_file;
    return f;
}

Json FileFunction::to_json() const {
    return Json{{"name", name},
                {"func_type", func_type},
                {"profile", profile.to_json()},
                {"matches", matches.to_json()},
                {"variables", variables},
                {"worker_file", worker_file},
                {"worker_utils_file", worker_utils_file}};
}

}  // namespace project::functions::file::structures
