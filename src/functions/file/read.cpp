#include "functions/file/read.h"

#include "app/resource.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::functions::file::read {

namespace {
constexpr std::string_view kTarget = "project::functions::file::read";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

}  // namespace

thelib::Poisonable<Registry>& FILE_FUNCTIONS() {
    static thelib::Poisonable<Registry> value;
    return value;
}

Status load_functions() {
    auto files_dir = TRY(app::resource::get_function_category_dir_using({"files"}));
    auto functions_dir = TRY(app::resource::get_function_dir_using());
    const std::string utils_file = thelib::utf8::lossy((functions_dir / "_utils" / "file.js").string());

    Registry kept;
    for (const auto& dirname : thelib::file_path::get_sub_dirnames(files_dir.string())) {
        const std::string name = "file." + dirname;
        const auto dir = files_dir / dirname;
        const std::string worker = (dir / "worker.js").string();
        auto definition = thelib::file_io::load_json_file(dir / "config.json", common::structures::kMaxDefinitionFile);
        if (!definition) {
            log::warn(kTarget, "Failed to read config.json: {}", definition.error());
            continue;
        }
        if (!thelib::file_stat::exists(worker)) {
            log::warn(kTarget, "Worker file not found: {}", thelib::utf8::lossy(worker));
            continue;
        }
        auto function = structures::FileFunction::new_(name, *definition, thelib::utf8::lossy(worker), utils_file);
        if (!function) {
            log::warn(kTarget, "Ignore function {}, {}", name, function.error());
            continue;
        }
        kept.insert_or_assign(name, std::move(*function));
    }

    const std::size_t count = kept.size();
    {
        auto guard = FILE_FUNCTIONS().lock();
        if (guard.broken()) return fail(std::string(kPoisoned));
        *guard = std::move(kept);
    }
    log::info(kTarget, "Loaded {} file functions", count);
    return {};
}

}  // namespace project::functions::file::read
