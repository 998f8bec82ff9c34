/*
 * Picks which registered file functions apply to a selection of extensions and markers, and hands
 * that selection to the command catalogue during static initialization. It starts from every
 * registry name. It narrows that set by each plain extension. Then each marker present in the
 * selection adds or removes functions, in the fixed order of kMarkers. The survivors are returned
 * as JSON sorted by name. The registry lock is held until the result is built, so a concurrent
 * load_functions cannot swap the registry mid-selection.
 */
#include "functions/file/methods.h"

#include <algorithm>
#include <array>
#include <vector>

#include "commands/file_functions.h"
#include "functions/file/read.h"
#include "thelib/text/debug_set.h"
#include "thelib/text/log.h"

namespace project::functions::file::methods {

namespace {
constexpr std::string_view kTarget = "project::functions::file::methods";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
// The order matters because each marker adds to or removes from what the earlier markers left.
constexpr std::array<std::string_view, 5> kMarkers = {"/file", "/dir", "/files", "/dirs", "/paths"};

using thelib::json::Json;

// An empty extension set accepts nothing, while "*" or "/all" accepts every extension; for example
// {"png"} accepts "png" but not "jpg".
bool accepts_extension(const std::unordered_set<std::string>& extensions, const std::string& ext) {
    if (extensions.empty()) return false;
    return extensions.contains("*") || extensions.contains("/all") || extensions.contains(ext);
}
}  // namespace

Json get_supported_file_functions(std::unordered_set<std::string> exts) {
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "get_supported_functions for exts: {}", thelib::debug_set(exts));
    // The guard lives until the function returns, so every registry.at below reads the same map.
    auto guard = read::FILE_FUNCTIONS().lock();
    if (guard.broken()) {
        log::error(kTarget, "get_supported_functions: lock FILE_FUNCTIONS error: {}", kPoisoned);
        // A broken lock gives an empty object, not an error, so the caller sees no functions.
        return Json::object();
    }
    const read::Registry& registry = *guard;

    std::unordered_set<std::string> candidates;
    for (const auto& [name, f] : registry) candidates.insert(name);

    // Extension phase: a function survives only when it accepts every plain entry.
    for (const auto& entry : exts) {
        // Markers are left to the next phase. With no plain entry at all, every registered
        // function stays a candidate.
        if (entry.starts_with('/')) continue;
        std::erase_if(candidates, [&](const std::string& name) {
            // at() cannot throw here, because each candidate came from this same registry under
            // this lock.
            return !accepts_extension(registry.at(name).matches.extensions, entry);
        });
    }

    // Marker phase: later markers act on the result of earlier ones.
    for (std::string_view marker : kMarkers) {
        const std::string m(marker);
        if (!exts.contains(m)) continue;
        const std::string excluded = "!" + m;
        for (const auto& [name, f] : registry) {
            // The exclusion is tested first. A function listing both "!/dir" and "/dir" is removed
            // when "/dir" is selected, even if its extensions passed.
            if (f.matches.extensions.contains(excluded)) candidates.erase(name);
            else if (f.matches.extensions.contains(m)) candidates.insert(name);
        }
    }
    if (log::enabled(log::Level::debug))
        log::debug(kTarget, "supported_function_names: {}", thelib::debug_set(candidates));

    // The unordered set has no stable order, so the names are sorted to give a repeatable "names"
    // array.
    std::vector<std::string> names(candidates.begin(), candidates.end());
    std::sort(names.begin(), names.end());
    Json items = Json::object();
    for (const auto& name : names) items[name] = registry.at(name).to_json();
    return Json{{"items", std::move(items)}, {"names", names}};
}

namespace {
// The handlers ask the catalogue through this.
const bool kProvided = commands::file_functions::provide(get_supported_file_functions);
}  // namespace

}  // namespace project::functions::file::methods
