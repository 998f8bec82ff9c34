#pragma once
// What the file-information view shows of a path: its basic attributes and
// its metadata (extended attributes and the metadata tool's report).
#include <string>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::thelib::file_attribute {

using json::Json;

// {"FileAccessDate", "FileCreateDate", "FileModifyDate", "FileSize", "LinkTarget", "PathName", "PathType"},
// each present as the path allows; all texts.
Result<Json> get_basic(const std::string& path);
// {"Extended file attributes": {...}} beside the metadata tool's groups.
Result<Json> get_metadata(const std::string& path);

// "%Y-%m-%d %H:%M:%S %:z" in the system's local time zone.
std::string format_local_time(std::int64_t seconds);

}  // namespace project::thelib::file_attribute
