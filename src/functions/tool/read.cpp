#include "functions/tool/read.h"

#include <atomic>

#include "app/resource.h"
#include "commands/tools_cmd.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/fs/file_stat.h"
#include "thelib/proc/shell.h"
#include "thelib/proc/tool_lookup.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::functions::tool::read {

namespace {

constexpr std::string_view kTarget = "project::functions::tool::read";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kLockFailed = "Failed to acquire lock TOOL_FUNCTIONS";

std::atomic<std::chrono::milliseconds::rep> probe_timeout_ms{30'000};

// A version program that waits for something must not hold an IPC task for ever.
bool probe_program(const structures::ToolFunction& tool, const std::string& path) {
    thelib::process::Options options;
    options.timeout = std::chrono::milliseconds(probe_timeout_ms.load());
    options.new_session = true;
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
    return Catalogue(**guard);
}

Status load_tools() {
    {
        auto guard = TOOL_FUNCTIONS().lock();
        if (guard.broken()) return fail(std::string(kPoisoned));
        guard->clear();
    }
    if (auto loaded = load_tool_functions("executables", "tool.exe"); !loaded) return loaded;
    return load_tool_functions("models", "tool.model");
}

Status load_tool_functions(const std::string& category, const std::string& tool_type) {
    log::debug(kTarget, "Loading {} tool functions", category);
    auto category_dir = app::resource::get_function_category_dir_using({category});
    if (!category_dir) return fail(category_dir.error());
    auto functions_dir = app::resource::get_function_dir_using();
    if (!functions_dir) return fail(functions_dir.error());
    const std::string utils_file = thelib::utf8::lossy((*functions_dir / "_utils" / "tool.js").string());

    std::vector<structures::ToolFunction> kept;
    for (const auto& dirname : thelib::file_path::get_sub_dirnames(category_dir->string())) {
        const std::string id = tool_type + "." + dirname;
        const auto dir = *category_dir / dirname;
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
        auto tool = structures::ToolFunction::new_(id, *definition, thelib::utf8::lossy(worker), utils_file);
        if (!tool) {
            log::warn(kTarget, "Ignore function {}, {}", id, tool.error());
            continue;
        }
        kept.push_back(std::move(*tool));
    }

    const std::size_t count = kept.size();
    {
        auto guard = TOOL_FUNCTIONS().lock();
        if (guard.broken()) return fail(std::string(kPoisoned));
        for (auto& tool : kept) {
            std::string id = tool.name;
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
        return false;
    }
    const structures::ToolFunction& tool = it->second;
    if (tool.available) return true;

    auto path = get_bin_path(tool_id);
    if (!path) return false;
    if (tool.func_type == "tool.exe") {
        if (!probe_program(tool, *path)) return false;
    } else if (tool.func_type == "tool.model") {
        if (!thelib::file_stat::exists(*path)) return false;
    } else {
        return fail("Unknown tool type: " + tool.func_type);
    }

    auto guard = thelib::lock_with_retry(TOOL_FUNCTIONS());
    if (!guard) return fail(std::string(kLockFailed));
    if (auto stored = (*guard)->find(tool_id); stored != (*guard)->end()) stored->second.available = true;
    return true;
}

namespace {

// The tool actions' view of the catalogue.
Result<commands::tools_cmd::Catalogue> catalogue_for_actions() {
    auto catalogue = TRY(read_catalogue());
    commands::tools_cmd::Catalogue out;
    for (const auto& [id, tool] : catalogue) out.emplace(id, commands::tools_cmd::ToolEntry{tool.func_type, tool.bin_path, tool.to_json()});
    return out;
}

const bool kProvided = thelib::tool_lookup::provide(&check_tool_available, &get_bin_path) &&
                       commands::tools_cmd::provide(&catalogue_for_actions);
}  // namespace

}  // namespace project::functions::tool::read
