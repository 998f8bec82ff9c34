#include "commands/file_cmd.h"

#include <sys/stat.h>

#include "commands/utils.h"
#include "thelib/file_binary.h"
#include "thelib/file_path.h"
#include "thelib/os_error.h"

namespace project::commands::file_cmd {

namespace {

namespace file_binary = thelib::file_binary;
namespace file_path = thelib::file_path;

constexpr std::uint64_t kDefaultChunkSize = 1024 * 1024;
constexpr std::string_view kFirstPart = ".001";

std::string strip_first_part_suffixes(std::string text) {
    while (text.ends_with(kFirstPart)) text.resize(text.size() - kFirstPart.size());
    return text;
}

}  // namespace

Result<CommandResult> split_file_in_bytes(const Json& params) {
    auto input = utils::get_string_val_from_params({"input_file", "input_path"}, params);
    if (!input) return fail(input.error());
    std::uint64_t chunk_size = kDefaultChunkSize;
    if (const Json* v = utils::find_param(params, "chunk_size")) {
        auto n = utils::non_negative_integer(*v);
        if (!n) return fail("chunk_size must be an integer");
        chunk_size = *n;
    }
    auto output_dir = utils::get_string_val_from_params({"output_dir"}, params);
    if (!output_dir) return fail(output_dir.error());

    auto parts = file_binary::split_in_bytes(*input, chunk_size, *output_dir);
    if (!parts) return fail(parts.error());
    CommandResult result = CommandResult::default_();
    result.output_paths = std::move(*parts);
    return result;
}

Result<CommandResult> join_files_in_bytes(const Json& params) {
    auto input = utils::get_string_val_from_params({"input_file", "input_path"}, params);
    if (!input) return fail(input.error());
    if (!input->ends_with(kFirstPart)) return fail("Not found .001 file");
    const std::string base = strip_first_part_suffixes(file_path::file_name_of(*input).value_or(""));

    std::string output;
    if (const Json* v = utils::find_param(params, "output_file")) {
        if (!v->is_string()) return fail("Invalid parameter `output_file`");
        output = v->get<std::string>();
    }
    if (output.empty()) output = strip_first_part_suffixes(*input);

    // Parts 001, 002, ... beside the input, up to the first gap.
    const std::string dir = file_path::parent_of(*input).value_or("");
    std::vector<std::string> parts;
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = file_path::join(dir, file_binary::part_name(base, n));
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) {
            if (parts.empty()) return fail(thelib::last_os_error());
            break;
        }
        parts.push_back(std::move(candidate));
    }
    if (file_binary::same_file(*input, output))
        return fail("The output file must not be one of the parts: " + *input);

    auto joined = file_binary::join_in_bytes(parts, output);
    if (!joined) return fail(joined.error());
    CommandResult result = CommandResult::default_();
    result.add_output_path(*joined);
    return result;
}

}  // namespace project::commands::file_cmd
