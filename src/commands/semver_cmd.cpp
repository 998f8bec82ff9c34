/*
 * Registers "semver.compare", which reads version1, version2 and operator as required texts and
 * passes them to compare_semver. The reply carries its answer, and a missing text or a compare
 * error fails the call.
 */
#include "commands/semver_cmd.h"
#include "commands/registry.h"
#include "commands/utils.h"

#include "thelib/text/version.h"

namespace project::commands::semver_cmd {

Result<CommandResult> compare(const Json& params) {
    auto v1 = TRY(utils::required_text(params, "version1"));
    auto v2 = TRY(utils::required_text(params, "version2"));
    auto op = TRY(utils::required_text(params, "operator"));
    auto answer = TRY(thelib::version::compare_semver(*v1, *op, *v2));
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
