/*
 * Helpers that turn a command's JSON parameters into checked values: a text looked up under
 * fallback keys, a required text borrowed from params, a non-negative integer, and the file
 * conversion parameters built on the first of these. Each failure is a message text that names the
 * key at fault.
 */
#include "commands/utils.h"

#include "thelib/fs/file_path.h"
#include "thelib/text/log.h"
#include "thelib/text/text_case.h"

namespace project::commands::utils {

// The first present, non-null key ends the search, so {"input_file": 5, "input_path": "a"} fails
// instead of falling back to "a".
Result<std::string> get_string_val_from_params(std::initializer_list<std::string_view> keys, const Json& params) {
    for (std::string_view key : keys) {
        // When params is not an object, the loop stops at once and ends in the "Missing parameter"
        // failure.
        if (!params.is_object()) break;
        auto it = params.find(std::string(key));
        if (it == params.end() || it->is_null()) continue;
        if (!it->is_string()) return fail("Invalid parameter: " + std::string(key));
        const auto& text = it->get_ref<const std::string&>();
        if (text.empty()) return fail("Missing value for parameter: " + std::string(key));
        return text;
    }
    // The message names only the first key, and an empty key list gives an empty name.
    return fail("Missing parameter: " + std::string(keys.size() ? *keys.begin() : std::string_view{}));
}

const Json* find_param(const Json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

Result<const std::string*> required_text(const Json& params, std::string_view key) {
    const Json* v = find_param(params, key);
    if (!v) return fail("`" + std::string(key) + "` is required");
    if (!v->is_string()) return fail("`" + std::string(key) + "` must be a string");
    return &v->get_ref<const std::string&>();
}

// Unsigned values pass as they are, and signed ones pass only from zero up, so 0 gives 0 and -1
// gives nothing.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::string FileConversionParams::debug_text() const {
    const auto quoted = [](const std::string& text) { return thelib::json::quoted(text); };
    return "FileConversionParams { input_file: " + quoted(input_file) +
           ", is_bulk: " + (is_bulk ? "true" : "false") +
           ", output_file: " + quoted(output_file) +
           ", output_dir: " + quoted(output_dir) +
           ", src_ext: " + quoted(src_ext) +
           ", target_ext: " + quoted(target_ext) +
           ", actual_output_file: " + quoted(actual_output_file) + " }";
}

// The input is read before the output, so a missing input is the error reported when both are
// missing; is_bulk and output_dir keep their defaults.
Result<FileConversionParams> parse_file_conversion_params(const Json& params) {
    using thelib::file_path::split_file_path;
    using thelib::text_case::to_lower;
    FileConversionParams parsed;
    auto input = get_string_val_from_params({"input_file", "input_path"}, params);
    if (!input) return fail(input.error());
    parsed.input_file = std::move(*input);
    // Lower-casing makes "A.PDF" and "a.pdf" give the same src_ext.
    parsed.src_ext = to_lower(split_file_path(parsed.input_file).ext);
    auto output = get_string_val_from_params({"output_file", "output_path"}, params);
    if (!output) return fail(output.error());
    parsed.output_file = std::move(*output);
    parsed.target_ext = to_lower(split_file_path(parsed.output_file).ext);
    parsed.actual_output_file = parsed.output_file;
    // The check skips building debug_text while debug logging is off.
    if (log::enabled(log::Level::debug))
        log::debug("project::commands::utils", "Parsed FileConversionParams: {}", parsed.debug_text());
    return parsed;
}

}  // namespace project::commands::utils
