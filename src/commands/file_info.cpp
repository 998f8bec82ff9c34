/*
 * Serves both info commands through one template: it takes the path from "input_file" or
 * "input_path", passes it to the chosen file_attribute reader, and puts the reader's JSON in the
 * result content. An error from either step is passed on as the failure.
 */
#include "commands/file_cmd.h"
#include "commands/registry.h"
#include "commands/utils.h"
#include "thelib/fs/file_attribute.h"

namespace project::commands::file_cmd {

namespace {

// The reader is a template argument, so each handler is its own instantiation with no choice made
// at run time.
template <Result<Json> (*Read)(const std::string&)>
Result<CommandResult> info_of(const Json& params) {
    auto path = utils::get_string_val_from_params({"input_file", "input_path"}, params);
    if (!path) return fail(path.error());
    auto content = Read(*path);
    if (!content) return fail(content.error());
    CommandResult result;
    result.content = std::move(*content);
    return result;
}

}  // namespace

Result<CommandResult> get_basic_info(const Json& params) { return info_of<thelib::file_attribute::get_basic>(params); }

Result<CommandResult> get_metadata_info(const Json& params) {
    return info_of<thelib::file_attribute::get_metadata>(params);
}

namespace {

const registry::Group kActions("file_info", {
    {"file.info.basic", get_basic_info},
    {"file.info.metadata", get_metadata_info},
});

}  // namespace

}  // namespace project::commands::file_cmd
