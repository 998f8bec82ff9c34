#pragma once
// The tool catalogue sits above the helpers and handlers, so it hands in its
// two queries during static initialisation; the users ask through here.
#include <string>

#include "thelib/base/result.h"

namespace project::thelib::tool_lookup {

using ToolAvailable = Result<bool> (*)(const std::string& tool_id);
using ToolPath = Result<std::string> (*)(const std::string& tool_id);

// Called by the catalogue (and by tests that stand in for it).
bool provide(ToolAvailable available, ToolPath path);

// Without a catalogue built in, no tool is available.
Result<bool> check_tool_available(const std::string& tool_id);
Result<std::string> get_bin_path(const std::string& tool_id);

}  // namespace project::thelib::tool_lookup
