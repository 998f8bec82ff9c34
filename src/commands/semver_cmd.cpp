#include "commands/semver_cmd.h"
#include "commands/registry.h"

#include "thelib/version.h"

namespace project::commands::semver_cmd {

namespace {
Result<std::string> text_param(const Json& params, const std::string& key) {
    if (!params.is_object() || !params.contains(key)) return fail("`" + key + "` is required");
    const Json& v = params[key];
    if (!v.is_string()) return fail("`" + key + "` must be a string");
    return v.get<std::string>();
}
}  // namespace

Result<CommandResult> compare(const Json& params) {
    auto v1 = TRY(text_param(params, "version1"));
    auto v2 = TRY(text_param(params, "version2"));
    auto op = TRY(text_param(params, "operator"));
    auto answer = TRY(thelib::version::compare_semver(v1, op, v2));
    CommandResult result;
    result.content = answer;
    return result;
}

namespace {

const registry::Group kActions("semver_cmd", {
    {"semver.compare", compare},
});

}  // namespace

}  // namespace project::commands::semver_cmd
