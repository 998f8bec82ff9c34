/*
 * Finds the per-user data directory and, for each resource kind (i18n, functions, templates), the
 * directory to read it from. A kind's versioned directory is <data dir>/<kind>/<version dir name>.
 * When anything exists there it wins; otherwise the copy shipped in the executable's resources
 * directory is used. A failure to find the data or resources directory is passed up as an error.
 */
#include "app/resource.h"

#include "app/package.h"
#include "thelib/platform/platform.h"
#include "thelib/proc/sys.h"

namespace project::app::resource {

namespace fs = std::filesystem;

namespace {

// For "i18n" this is <data dir>/i18n/<get_app_ver_dirname()>, whether or not it exists.
Result<path> kind_in_app_data(std::string_view kind) {
    auto dir = get_app_data_dir();
    if (!dir) return dir;
    return *dir / kind / thelib::sys::get_app_ver_dirname();
}

// The versioned copy when anything exists at its path, else the shipped one.
Result<path> kind_using(std::string_view kind) {
    auto versioned = kind_in_app_data(kind);
    if (!versioned) return versioned;
    std::error_code ec;
    // With an error code, a path that cannot be checked counts as absent, so the shipped copy is
    // used.
    if (fs::exists(*versioned, ec)) return versioned;
    auto resources = thelib::sys::get_exe_resources_dir();
    if (!resources) return fail(resources.error());
    return path(*resources) / kind;
}

}  // namespace

Result<path> get_app_data_dir() {
    auto base = thelib::platform::data_dir();
    if (!base) return fail("Cannot get user's data directory");
    return path(*base) / package::kProductName;
}

Result<path> get_i18n_dir_in_app_data() { return kind_in_app_data("i18n"); }
Result<path> get_i18n_dir_using() { return kind_using("i18n"); }
Result<path> get_function_dir_in_app_data() { return kind_in_app_data("functions"); }
Result<path> get_function_dir_using() { return kind_using("functions"); }
Result<path> get_template_dir_using() { return kind_using("templates"); }

// The parts are appended in order: {"a", "b"} gives <functions>/a/b, and no parts give the
// functions directory itself.
Result<path> get_function_category_dir_using(const std::vector<std::string>& parts) {
    auto dir = get_function_dir_using();
    if (!dir) return dir;
    path out = *dir;
    for (const auto& p : parts) out /= p;
    return out;
}

}  // namespace project::app::resource
