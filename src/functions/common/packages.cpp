/*
 * Walks the category folder of the functions directory. For each sub-folder that has a readable
 * config.json and a worker.js, it builds a package and passes it to the caller's keep callback.
 */
#include "functions/common/packages.h"

#include "app/resource.h"
#include "functions/common/structures.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::functions::common::packages {

Status read_packages(std::string_view target, const std::string& category, std::string_view prefix,
                     std::string_view utils_name, const std::function<Status(const Package&)>& keep) {
    const auto category_dir = TRY(app::resource::get_function_category_dir_using({category}));
    const auto functions_dir = TRY(app::resource::get_function_dir_using());
    // A single Package is reused for every folder: name, definition and worker are overwritten
    // each time, and utils_file stays shared, so keep must copy whatever it holds on to.
    Package package;
    package.utils_file = thelib::utf8::lossy((functions_dir / "_utils" / utils_name).string());
    for (const auto& dirname : thelib::file_path::get_sub_dirnames(category_dir.string())) {
        const auto dir = category_dir / dirname;
        const std::string worker = (dir / "worker.js").string();
        // The definition is read under the kMaxDefinitionFile cap, and any read failure only skips
        // this folder.
        auto definition = thelib::file_io::load_json_file(dir / "config.json", structures::kMaxDefinitionFile);
        if (!definition) {
            log::warn(target, "Failed to read config.json: {}", definition.error());
            continue;
        }
        if (!thelib::file_stat::exists(worker)) {
            log::warn(target, "Worker file not found: {}", thelib::utf8::lossy(worker));
            continue;
        }
        package.name = std::string(prefix) + "." + dirname;
        package.definition = std::move(*definition);
        package.worker = thelib::utf8::lossy(worker);
        // A failure from keep only logs a warning; the walk goes on and still returns success.
        if (auto kept = keep(package); !kept) log::warn(target, "Ignore function {}, {}", package.name, kept.error());
    }
    return {};
}

}  // namespace project::functions::common::packages
