/*
 * Declares the per-user data directory lookup and the per-kind ones: "in_app_data" forms give the
 * versioned per-user path, "using" forms the directory actually read.
 */
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::app::resource {

using std::filesystem::path;

// <per-user data directory>/Quillmarsh
Result<path> get_app_data_dir();
Result<path> get_i18n_dir_in_app_data();
Result<path> get_i18n_dir_using();
Result<path> get_function_dir_in_app_data();
Result<path> get_function_dir_using();
Result<path> get_function_category_dir_using(const std::vector<std::string>& parts);
Result<path> get_template_dir_using();

}  // namespace project::app::resource
