/*
 * Implements "file.binary.split" and "file.binary.join". Split cuts input_file (or input_path)
 * into parts of chunk_size bytes, one MiB unless given, writes them into output_dir and answers
 * their paths. Join starts from a path ending in ".001" and gathers the parts named by
 * part_name(base, 1), (base, 2), ... in its directory. It stops at the first one that cannot be
 * stat'ed, refuses an output that is the same file as the input, and answers the joined file's
 * path.
 */
#include "commands/file_binary.h"
#include "commands/registry.h"

#include "commands/utils.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_binary.h"
#include "thelib/fs/file_path.h"

namespace project::commands::file_binary {

namespace {

namespace file_binary = thelib::file_binary;
namespace file_path = thelib::file_path;

constexpr std::uint64_t kDefaultChunkSize = 1024 * 1024;
constexpr std::string_view kFirstPart = ".001";

// Drops every trailing ".001": "a.zip.001.001" becomes "a.zip", and a name without one is returned
// as is.
std::string strip_first_part_suffixes(std::string text) {
    while (text.ends_with(kFirstPart)) text.resize(text.size() - kFirstPart.size());
    return text;
}

}  // namespace

Result<CommandResult> split_file_in_bytes(const Json& params) {
    const std::string input = TRY(utils::get_string_val_from_params({"input_file", "input_path"}, params));
    std::uint64_t chunk_size = kDefaultChunkSize;
    if (const Json* v = utils::find_param(params, "chunk_size")) {
        // A chunk_size that is present but not a non-negative integer fails; zero is not refused
        // here.
        auto n = utils::non_negative_integer(*v);
        if (!n) return fail("chunk_size must be an integer");
        chunk_size = *n;
    }
    const std::string output_dir = TRY(utils::get_string_val_from_params({"output_dir"}, params));

    CommandResult result = CommandResult::default_();
    result.output_paths = TRY(file_binary::split_in_bytes(input, chunk_size, output_dir));
    return result;
}

Result<CommandResult> join_files_in_bytes(const Json& params) {
    auto input = utils::get_string_val_from_params({"input_file", "input_path"}, params);
    if (!input) return fail(input.error());
    // The input must be the first part so a base name can be taken from it.
    if (!input->ends_with(kFirstPart)) return fail("Not found .001 file");
    // base is the file name alone, so the parts are looked for beside the input under
    // part_name(base, n).
    const std::string base = strip_first_part_suffixes(file_path::file_name_of(*input).value_or(""));

    std::string output;
    if (const Json* v = utils::find_param(params, "output_file")) {
        if (!v->is_string()) return fail("Invalid parameter `output_file`");
        output = v->get<std::string>();
    }
    // A missing or empty output_file means the input path without its ".001": "/d/a.zip.001"
    // becomes "/d/a.zip".
    if (output.empty()) output = strip_first_part_suffixes(*input);

    // Parts 001, 002, ... beside the input, up to the first gap.
    const std::string dir = file_path::parent_of(*input).value_or("");
    std::vector<std::string> parts;
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = file_path::join(dir, file_binary::part_name(base, n));
        // If part 1 itself is missing, its stat error is the answer. Any later gap ends the list,
        // so with parts 1, 2 and 4 only the first two are joined.
        if (auto st = thelib::dir_walk::stat_path(candidate); !st) {
            if (parts.empty()) return fail(st.error());
            break;
        }
        parts.push_back(std::move(candidate));
    }
    if (file_binary::same_file(*input, output))
        return fail("The output file must not be one of the parts: " + *input);

    CommandResult result = CommandResult::default_();
    result.add_output_path(TRY(file_binary::join_in_bytes(parts, output)));
    return result;
}

namespace {

const registry::Group kActions("file_binary", {
    {"file.binary.join", join_files_in_bytes},
    {"file.binary.split", split_file_in_bytes},
});

}  // namespace

}  // namespace project::commands::file_binary
