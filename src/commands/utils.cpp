#include "commands/utils.h"

namespace project::commands::utils {

Result<std::string> get_string_val_from_params(std::initializer_list<std::string_view> keys, const Json& params) {
    for (std::string_view key : keys) {
        if (!params.is_object()) break;
        auto it = params.find(std::string(key));
        if (it == params.end() || it->is_null()) continue;
        if (!it->is_string()) return fail("Invalid parameter: " + std::string(key));
        const auto& text = it->get_ref<const std::string&>();
        if (text.empty()) return fail("Missing value for parameter: " + std::string(key));
        return text;
    }
    return fail("Missing parameter: " + std::string(keys.size() ? *keys.begin() : std::string_view{}));
}

const Json* find_param(const Json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

}  // namespace project::commands::utils
