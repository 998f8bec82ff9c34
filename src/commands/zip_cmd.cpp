/*
 * Registers "zip.unzip_file", which extracts the archive named by "input_file" or "input_path"
 * into "output_dir" and reports that folder as its output.
 */
#include "commands/zip_cmd.h"
#include "commands/registry.h"
#include "commands/utils.h"

#include "thelib/archive/compress.h"

namespace project::commands::zip_cmd {

Result<CommandResult> unzip_file(const Json& params) {
    // The archive is read before the folder, so a missing archive is the error reported when both
    // are missing.
    auto archive = utils::get_string_val_from_params({"input_file", "input_path"}, params);
    if (!archive) return fail(archive.error());
    auto dir = utils::get_string_val_from_params({"output_dir"}, params);
    if (!dir) return fail(dir.error());
    if (auto st = thelib::compress::unzip_to(*archive, *dir); !st) return fail(st.error());
    CommandResult result;
    result.message = "File unzipped successfully";
    result.add_output_path(*dir);
    result.content = *dir;
    return result;
}

namespace {

const registry::Group kActions("zip_cmd", {
    {"zip.unzip_file", unzip_file},
});

}  // namespace

}  // namespace project::commands::zip_cmd
