#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "thelib/json.h"
#include "thelib/result.h"

namespace project::commands::utils {

using thelib::json::Json;

// The first key whose value is not absent or null decides: a non-empty text
// is the answer; an empty text, or a value of another type, fails.
Result<std::string> get_string_val_from_params(std::initializer_list<std::string_view> keys, const Json& params);

}  // namespace project::commands::utils
