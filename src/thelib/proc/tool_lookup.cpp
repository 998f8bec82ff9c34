/*
 * Holds the two lookup functions handed in through provide as atomic pointers, so readers on any
 * thread see them; until then a tool counts as unavailable and its path lookup fails with "Tool
 * `<id>` not found."
 */
#include "thelib/proc/tool_lookup.h"

#include <atomic>

namespace project::thelib::tool_lookup {

namespace {
std::atomic<ToolAvailable> g_available{nullptr};
std::atomic<ToolPath> g_path{nullptr};
}  // namespace

bool provide(ToolAvailable available, ToolPath path) {
    g_available.store(available);
    g_path.store(path);
    return true;
}

Result<bool> check_tool_available(const std::string& tool_id) {
    const ToolAvailable query = g_available.load();
    if (!query) return false;
    return query(tool_id);
}

Result<std::string> get_bin_path(const std::string& tool_id) {
    const ToolPath query = g_path.load();
    if (!query) return fail("Tool `" + tool_id + "` not found.");
    return query(tool_id);
}

}  // namespace project::thelib::tool_lookup
