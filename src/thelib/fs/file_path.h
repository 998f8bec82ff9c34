#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::file_path {

struct SplitPath {
    std::string dir;
    std::string stem;
    std::string ext;
};

// Parent, stem and extension by the path component rules (see the header comment of file_path.cpp).
SplitPath split_file_path(std::string_view path);
// The parent, when the path has one ("" for a bare name).
std::optional<std::string> parent_of(std::string_view path);
// The last component when it is an ordinary name.
std::optional<std::string> file_name_of(std::string_view path);
// dir + name with one "/" between them; a bare name when dir is empty.
std::string join(std::string_view dir, std::string_view name);

Result<std::string> get_unique_filepath(std::string_view path, std::optional<std::string> stem = std::nullopt,
                                        std::optional<std::string> ext = std::nullopt);
Result<std::string> new_temp_file_path(std::string_view dir, std::string_view ext);
Status make_parent_dirs(std::string_view path);
std::string get_relative_path_with_home_dir(std::string_view path);
std::string get_absolute_path_with_home_dir(std::string_view path);
std::vector<std::string> get_sub_dirnames(std::string_view dir);

struct FileDirCount {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
};
// Stops as soon as more than one file and more than one directory are found.
FileDirCount count_files_and_dirs_to_check_bulk(const std::vector<std::string>& paths);
void count_files_and_dirs(const std::vector<std::string>& paths, std::uint64_t& files, std::uint64_t& dirs);

// A version-4 UUID in its 36-character lower-case form.
std::string new_uuid_v4();

}  // namespace project::thelib::file_path
