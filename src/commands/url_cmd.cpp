#include "commands/url_cmd.h"
#include "commands/registry.h"

#include "thelib/proc/shell.h"

namespace project::commands::url_cmd {

// The default application of the desktop opens the address or path.
Result<CommandResult> open_url(const Json& params) {
    if (!params.is_object() || !params.contains("url")) return fail("`url` is required");
    const Json& url = params["url"];
    if (!url.is_string()) return fail("`url` must be a string");
    auto out = TRY(thelib::shell::exec_opener(url.get<std::string>()));
    CommandResult result;
    result.message = std::move(out);
    result.content = url;
    return result;
}

namespace {

const registry::Group kActions("url_cmd", {
    {"url.open", open_url},
});

}  // namespace

}  // namespace project::commands::url_cmd
