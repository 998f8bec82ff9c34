#pragma once
#include <chrono>
#include <string>
#include <unordered_map>

#include "functions/tool/structures.h"
#include "thelib/base/poison.h"
#include "thelib/base/result.h"

namespace project::functions::tool::read {

using Catalogue = std::unordered_map<std::string, structures::ToolFunction>;

// The loaded tools by tool id; empty until the first load.
thelib::Poisonable<Catalogue>& TOOL_FUNCTIONS();

// Empties the catalogue, then loads "executables" and "models".
Status load_tools();
// Adds the valid tools of one category directory.
Status load_tool_functions(const std::string& category, const std::string& tool_type);

// A deep copy of the catalogue, waiting up to 200 ms while its lock is broken.
Result<Catalogue> read_catalogue();

Result<std::string> get_bin_path(const std::string& tool_id);
// Runs the version program (or tests the model file) unless an earlier test passed.
Result<bool> check_tool_available(const std::string& tool_id);

// How long a version program may run before the probe gives up (30 s);
// tests shorten it.
void set_probe_timeout(std::chrono::milliseconds timeout);

}  // namespace project::functions::tool::read
