#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::commands::utils {

using thelib::json::Json;

// The first key whose value is not absent or null decides: a non-empty text
// is the answer; an empty text, or a value of another type, fails.
Result<std::string> get_string_val_from_params(std::initializer_list<std::string_view> keys, const Json& params);

// The member of that name, or nothing when it is absent or params is not an object.
const Json* find_param(const Json& params, std::string_view key);
// A required text member: "`key` is required", "`key` must be a string".
// The text stays in params.
Result<const std::string*> required_text(const Json& params, std::string_view key);
// A JSON integer that is not negative (1.0 and 1e3 are not integers).
std::optional<std::uint64_t> non_negative_integer(const Json& value);

// The input and output of a file conversion; extensions are lower case.
struct FileConversionParams {
    std::string input_file;
    bool is_bulk = false;
    std::string output_file;
    std::string output_dir;
    std::string src_ext;
    std::string target_ext;
    std::string actual_output_file;

    // FileConversionParams { input_file: "…", is_bulk: false, … }
    std::string debug_text() const;
};

// "input_file" (else "input_path") and "output_file" (else "output_path").
Result<FileConversionParams> parse_file_conversion_params(const Json& params);

}  // namespace project::commands::utils
