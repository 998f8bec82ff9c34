/*
 * Validates one file-function definition and turns a loaded function back into JSON. new_ checks
 * type, profile, matches and then whether the matches fit the running app. It returns the first
 * failure as its reason, so a rejected definition never yields a FileFunction.
 */
#include "functions/file/structures.h"


namespace project::functions::file::structures {

using common::structures::member_or_null;

Result<FileFunction> FileFunction::new_(const std::string& name, const Json& definition, const std::string& worker_file,
                                        const std::string& worker_utils_file) {
    const Json type = member_or_null(definition, "type");
    const std::string type_text = type.is_string() ? type.get<std::string>() : "";
    // A missing or non-string type becomes "" and is rejected with an empty type in the message.
    if (type_text != "file") return fail("Ignore the function, type is not file: " + type_text);

    const Json profile = member_or_null(definition, "profile");
    if (profile.is_null()) return fail("Not found `profile` key in config data");
    const Json matches_value = member_or_null(definition, "matches");
    if (matches_value.is_null()) return fail("Not found `matches` key in config data");

    FileFunction f;
    f.profile = FunctionProfile::from_json(profile);
    f.matches = FunctionMatches::from_json(matches_value);

    // This check runs before name, variables and the worker paths are copied, so a function meant
    // for another app stops here.
    if (auto fits = f.matches.fits_current_app(); !fits) return fail(fits.error());

    // Variables is stored as given, and is null when the definition has none.
    f.variables = member_or_null(definition, "variables");
    f.name = name;
    f.func_type = type_text;
    f.worker_file = worker_file;
    f.worker_utils_file = worker_utils_file;
    return f;
}

// get_supported_file_functions sends this object as each item, keyed by the function's name.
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
