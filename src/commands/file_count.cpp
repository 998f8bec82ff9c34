/*
 * Handles "file.count_files": it collects the strings of the required input_paths array and passes
 * them to the library's counter. The counter's JSON becomes the result content, and its error
 * becomes the failure.
 */
#include "commands/file_count.h"
#include "commands/registry.h"

#include "commands/utils.h"
#include "thelib/fs/file_count.h"

namespace project::commands::file_count {

Result<CommandResult> count_files(const Json& params) {
    const Json* list = utils::find_param(params, "input_paths");
    if (!list) return fail("`input_paths` is required");
    if (!list->is_array()) return fail("`input_paths` must be an array");
    std::vector<std::string> paths;
    // Non-strings and empty strings are dropped without an error, so ["a", 3, ""] counts only "a";
    // a list left empty still reaches the counter.
    for (const auto& p : *list)
        if (p.is_string() && !p.get_ref<const std::string&>().empty()) paths.push_back(p.get<std::string>());

    auto content = thelib::file_count::count_in_paths(paths);
    if (!content) return fail(content.error());
    CommandResult result = CommandResult::default_();
    result.content = std::move(*content);
    return result;
}

namespace {

const registry::Group kActions("file_count", {
    {"file.count_files", count_files},
});

}  // namespace

}  // namespace project::commands::file_count
