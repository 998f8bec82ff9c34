/*
 * Answers the environment queries registered under "env.": platform, architecture, debug build,
 * app data directory and home directory. Each takes no parameters, is registered through
 * registry::no_params, and wraps one value in a CommandResult.
 */
#include "commands/env_cmd.h"
#include "commands/registry.h"

#include "app/resource.h"
#include "thelib/platform/platform.h"
#include "thelib/proc/sys.h"
#include "thelib/text/utf8.h"

namespace project::commands::env_cmd {

namespace {
using structures::with_content;
}  // namespace

Result<CommandResult> get_platform() { return with_content(thelib::sys::get_platform()); }

Result<CommandResult> get_arch() { return with_content(thelib::sys::get_arch()); }

// True exactly when the build leaves NDEBUG undefined, the same switch that turns assert on.
Result<CommandResult> is_debug() {
#ifdef NDEBUG
    return with_content(false);
#else
    return with_content(true);
#endif
}

// Bytes that are not valid UTF-8 become U+FFFD.
Result<CommandResult> get_app_data_dir() {
    auto dir = app::resource::get_app_data_dir();
    // The resource lookup's error text is passed on unchanged.
    if (!dir) return fail(dir.error());
    return with_content(thelib::utf8::lossy(dir->string()));
}

Result<CommandResult> get_home_dir() {
    auto home = thelib::platform::home_dir();
    // The platform lookup gives no reason, so this fixed message is answered.
    if (!home) return fail("Cannot get user's home directory");
    return with_content(thelib::utf8::lossy(*home));
}

namespace {

const registry::Group kActions("env_cmd", {
    {"env.app_data_dir", registry::no_params<get_app_data_dir>},
    {"env.arch", registry::no_params<get_arch>},
    {"env.home_dir", registry::no_params<get_home_dir>},
    {"env.is_debug", registry::no_params<is_debug>},
    {"env.platform", registry::no_params<get_platform>},
});

}  // namespace

}  // namespace project::commands::env_cmd
