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

}  // namespace project::commands::utils
