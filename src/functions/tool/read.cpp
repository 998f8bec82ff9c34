/*
 * Keeps the process-wide tool catalogue, loads it from the "executables" and "models" package
 * directories, and answers lookups of a tool's path and availability. Loading clears the catalogue
 * and then merges each category in under the lock. Lookups work on a copy from read_catalogue, so
 * no lock is held while a version program runs. A passed check is cached in the shared entry's
 * available flag. During static initialization the lookups are handed to the tool lookup and the
 * tool actions.
 */
#include "functions/tool/read.h"

#include <atomic>

#include "commands/tools_cmd.h"
#include "functions/common/packages.h"
#include "thelib/fs/file_stat.h"
#include "thelib/proc/shell.h"
#include "thelib/proc/tool_lookup.h"
#include "thelib/text/log.h"

namespace project::functions::tool::read {

namespace {

constexpr std::string_view kTarget = "project::functions::tool::read";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kLockFailed = "Failed to acquire lock TOOL_FUNCTIONS";

// The value is atomic, so set_probe_timeout and probes on other threads do not race. It is kept as
// a millisecond count: 30000 is 30 s.
std::atomic<std::chrono::milliseconds::rep> probe_timeout_ms{30'000};

// A version program that waits for something must not hold an IPC task for ever.
bool probe_program(const structures::ToolFunction& tool, const std::string& path) {
    thelib::process::Options options;
    options.timeout = std::chrono::milliseconds(probe_timeout_ms.load());
    options.new_session = true;
    // Only whether exec_command returns a value counts; the program's output is not read.
    return thelib::shell::exec_command(path, tool.bin_version_args, options).has_value();
}

}  // namespace

thelib::Poisonable<Catalogue>& TOOL_FUNCTIONS() {
    static thelib::Poisonable<Catalogue> value;
    return value;
}

void set_probe_timeout(std::chrono::milliseconds timeout) { probe_timeout_ms = timeout.count(); }

Result<Catalogue> read_catalogue() {
    auto guard = thelib::lock_with_retry(TOOL_FUNCTIONS());
    if (!guard) return fail(std::string(kLockFailed));
    // The copy is made while the lock is held, and the lock is released on return.
    return Catalogue(**guard);
}

Status load_tools() {
    {
        auto guard = TOOL_FUNCTIONS().lock();
        if (guard.broken()) return fail(std::string(kPoisoned));
        // The clear is released before loading, so readers may briefly see an empty or partial
        // catalogue. If "executables" fails, "models" is never loaded.
        guard->clear();
    }
    if (auto loaded = load_tool_functions("executables", "tool.exe"); !loaded) return loaded;
    return load_tool_functions("models", "tool.model");
}

Status load_tool_functions(const std::string& category, const std::string& tool_type) {
    log::debug(kTarget, "Loading {} tool functions", category);
    std::vector<structures::ToolFunction> kept;
    TRY(common::packages::read_packages(kTarget, category, tool_type, "tool.js", [&](const common::packages::Package& p) -> Status {
        kept.push_back(TRY(structures::ToolFunction::new_(p.name, p.definition, p.worker, p.utils_file)));
        return {};
    }));

    const std::size_t count = kept.size();
    {
        auto guard = TOOL_FUNCTIONS().lock();
        if (guard.broken()) return fail(std::string(kPoisoned));
        for (auto& tool : kept) {
            // The key is copied out first so it does not depend on tool.name, which moves into the
            // map with the tool.
            std::string id = tool.name;
            // A reload of one category overwrites entries with the same id, which resets their
            // cached available flag to false.
            guard->insert_or_assign(std::move(id), std::move(tool));
        }
    }
    log::info(kTarget, "Loaded {} {} tool functions", count, category);
    return {};
}

Result<std::string> get_bin_path(const std::string& tool_id) {
    auto catalogue = read_catalogue();
    if (!catalogue) return fail(catalogue.error());
    auto it = catalogue->find(tool_id);
    if (it == catalogue->end()) {
        // A missing tool is logged as an error here but only as debug in check_tool_available.
        log::error(kTarget, "Not found tool bin path for: {}", tool_id);
        return fail("Not found tool bin path for: " + tool_id);
    }
    return it->second.bin_path;
}

Result<bool> check_tool_available(const std::string& tool_id) {
    log::debug(kTarget, "Checking tool available: {}", tool_id);
    auto catalogue = read_catalogue();
    if (!catalogue) return fail(catalogue.error());
    auto it = catalogue->find(tool_id);
    if (it == catalogue->end()) {
        log::debug(kTarget, "Not found tool: {} in TOOL_FUNCTIONS", tool_id);
        // An unknown tool is answered false, while a failure to lock the catalogue is an error.
        return false;
    }
    const structures::ToolFunction& tool = it->second;
    // This flag is the state at copy time. A tool marked available after the copy is probed again.
    if (tool.available) return true;

    // This takes a second copy. A reload in between can remove the tool, which then reads as
    // unavailable.
    auto path = get_bin_path(tool_id);
    if (!path) return false;
    if (tool.func_type == "tool.exe") {
        if (!probe_program(tool, *path)) return false;
    } else if (tool.func_type == "tool.model") {
        if (!thelib::file_stat::exists(*path)) return false;
    } else {
        // Tools built by ToolFunction::new_ have only the two types above, so this case needs a
        // catalogue entry made some other way.
        return fail("Unknown tool type: " + tool.func_type);
    }

    auto guard = thelib::lock_with_retry(TOOL_FUNCTIONS());
    if (!guard) return fail(std::string(kLockFailed));
    // Failed checks are never cached, so each check of an unavailable tool reruns the probe. If a
    // reload removed the entry meanwhile, true is still returned but nothing is stored.
    if (auto stored = (*guard)->find(tool_id); stored != (*guard)->end()) stored->second.available = true;
    return true;
}

namespace {

// The tool actions' view of the catalogue.
Result<commands::tools_cmd::Catalogue> catalogue_for_actions() {
    auto catalogue = TRY(read_catalogue());
    commands::tools_cmd::Catalogue out;
    // Each entry carries the type, the path and the tool's full JSON.
    for (const auto& [id, tool] : catalogue) out.emplace(id, commands::tools_cmd::ToolEntry{tool.func_type, tool.bin_path, tool.to_json()});
    return out;
}

// Because of &&, tools_cmd::provide is never called when the first provide returns false.
const bool kProvided = thelib::tool_lookup::provide(&check_tool_available, &get_bin_path) &&
                       commands::tools_cmd::provide(&catalogue_for_actions);
}  // namespace

}  // namespace project::functions::tool::read
