#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "thelib/json.h"
#include "thelib/result.h"

namespace project::commands::utils {

using thelib::json::Json;

// The first key whose value is not absent or null decides: a non-empty text
// is the answer; an empty text, or a value of another type, fails.
Result<std::string> get_string_val_from_params(std::initializer_list<std::string_view> keys, const Json& params);

// The member of that name, or nothing when it is absent or params is not an object.
const Json* find_param(const Json& params, std::string_view key);
// A JSON integer that is not negative (1.0 and 1e3 are not integers).
std::optional<std::uint64_t> non_negative_integer(const Json& value);

}  // namespace project::commands::utils
