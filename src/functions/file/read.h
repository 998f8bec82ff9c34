#pragma once
#include <string>
#include <unordered_map>

#include "functions/file/structures.h"
#include "thelib/base/poison.h"
#include "thelib/base/result.h"

namespace project::functions::file::read {

using Registry = std::unordered_map<std::string, structures::FileFunction>;

// The loaded file functions by registry name; empty until the first load.
thelib::Poisonable<Registry>& FILE_FUNCTIONS();

// Reads every definition under "files" of the functions directory in use and
// replaces the registry with the valid ones; bad definitions are skipped.
Status load_functions();

}  // namespace project::functions::file::read
