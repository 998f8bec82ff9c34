/*
 * Handles the download command. It takes a required url string, an output path, an optional resume
 * flag and optional headers, and passes them to the library downloader. On success it reports the
 * output path both as an output path and as the content.
 */
#include "commands/http_cmd.h"
#include "commands/registry.h"
#include "commands/utils.h"

#include "thelib/net/download.h"

namespace project::commands::http_cmd {

Result<CommandResult> download_file(const Json& params) {
    const Json* url = utils::find_param(params, "url");
    if (!url || !url->is_string()) return fail("`url` is required");
    auto output = utils::get_string_val_from_params({"output_file", "output_path"}, params);
    if (!output) return fail(output.error());
    const Json* resume = utils::find_param(params, "resume");
    // Only a JSON true resumes; a missing or non-boolean value downloads afresh.
    const bool resuming = resume && resume->is_boolean() && resume->get<bool>();

    thelib::http_client::Headers headers;
    // A header whose value is not a string is sent with an empty value, so {"X": 1} gives ("X",
    // ""); headers that are not an object are ignored.
    if (const Json* given = utils::find_param(params, "headers"); given && given->is_object())
        for (const auto& [name, value] : given->items())
            headers.emplace_back(name, value.is_string() ? value.get<std::string>() : std::string());

    if (auto st = thelib::download::download_file(url->get<std::string>(), *output, headers, resuming); !st)
        return fail(st.error());
    CommandResult result;
    result.message = "File downloaded successfully";
    result.add_output_path(*output);
    result.content = *output;
    return result;
}

namespace {

const registry::Group kActions("http_cmd", {
    {"http.download_file", download_file},
});

}  // namespace

}  // namespace project::commands::http_cmd
