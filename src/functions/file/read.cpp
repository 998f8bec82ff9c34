/*
 * Owns the process-wide file-function registry and rebuilds it from the packages under "files".
 * load_functions builds a new map without the lock and moves it in under the lock, so readers see
 * either the old registry or the new one, never a half-filled one.
 */
#include "functions/file/read.h"

#include "functions/common/packages.h"
#include "thelib/text/log.h"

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
    Registry kept;
    TRY(common::packages::read_packages(kTarget, "files", "file", "file.js", [&](const common::packages::Package& p) -> Status {
        auto function = TRY(structures::FileFunction::new_(p.name, p.definition, p.worker, p.utils_file));
        // A later package with the same name replaces an earlier one.
        kept.insert_or_assign(p.name, std::move(function));
        return {};
    }));

    const std::size_t count = kept.size();
    {
        auto guard = FILE_FUNCTIONS().lock();
        // On a broken lock the old registry stays and the loaded functions are discarded.
        if (guard.broken()) return fail(std::string(kPoisoned));
        *guard = std::move(kept);
    }
    log::info(kTarget, "Loaded {} file functions", count);
    return {};
}

}  // namespace project::functions::file::read
