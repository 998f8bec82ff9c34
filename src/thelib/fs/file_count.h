#pragma once
// Directory and file tallies of a walk, by extension.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::thelib::file_count {

struct FilesCounter {
    std::uint64_t dir_quantity = 0;
    std::uint64_t file_quantity = 0;
    std::map<std::string, std::uint64_t> file_quantity_of_types;
    std::uint64_t file_size_sum = 0;
    std::map<std::string, std::uint64_t> file_size_of_types;
    std::uint64_t file_type_quantity = 0;

    json::Json to_json() const;
};

// Adds the path's files and directories to the counter, following links;
// a directory that the walk is already inside is not entered again.
Status count_size_and_quantity(const std::string& path, FilesCounter& counter);
// {<home-relative path>: counter, ..., "total": counter}
Result<json::Json> count_in_paths(const std::vector<std::string>& paths);

}  // namespace project::thelib::file_count
