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
    auto v1 = text_param(params, "version1");
    if (!v1) return fail(v1.error());
    auto v2 = text_param(params, "version2");
    if (!v2) return fail(v2.error());
    auto op = text_param(params, "operator");
    if (!op) return fail(op.error());
    auto answer = thelib::version::compare_semver(*v1, *op, *v2);
    if (!answer) return fail(answer.error());
    CommandResult result;
    result.content = *answer;
    return result;
}

namespace {

const registry::Group kActions("semver_cmd", {
    {"semver.compare", compare},
});

}  // namespace

}  // namespace project::commands::semver_cmd
