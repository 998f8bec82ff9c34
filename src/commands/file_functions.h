#pragma once
// The file-function catalogue (src/functions) sits above the handlers, so it
// hands its query in during static initialisation instead of being included.
#include <string>
#include <unordered_set>

#include "thelib/text/json.h"

namespace project::commands::file_functions {

using Query = thelib::json::Json (*)(std::unordered_set<std::string> exts);

// Called once, by the catalogue.
bool provide(Query query);
// The catalogue's functions for a selection's extensions and markers; {} when
// no catalogue is built in.
thelib::json::Json supported(std::unordered_set<std::string> exts);

}  // namespace project::commands::file_functions
