/*
 * Answers questions about the running application and its host: the stored application version and
 * a directory name made from it, the platform name and architecture, the OS version as a tool
 * prints it, and the executable's directory. The version is read under the lock of a shared
 * Poisonable value. The OS version tool is started in one call and waited for in another, so other
 * work can run between them.
 */
#include "thelib/proc/sys.h"

#include <chrono>
#include <filesystem>

#include "thelib/platform/platform.h"
#include "thelib/proc/process.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::thelib::sys {

namespace {
constexpr std::string_view kTarget = "project::thelib::sys";
}

Poisonable<AppStatus>& APP_STATUS() {
    static Poisonable<AppStatus> value(AppStatus{"unknown"});
    return value;
}

std::string get_app_version() {
    auto guard = lock_with_retry(APP_STATUS());
    if (!guard) {
        log::warn(kTarget, "Failed to acquire lock APP_STATUS");
        return "";
    }
    return (*guard)->version;
}

std::string get_app_ver_dirname() {
    const std::string version = get_app_version();
    std::string out = "v";
    std::size_t start = 0;
    // At most two pieces: "0.7.3" gives "v0.7", "1" gives "v1", and an empty version gives "v".
    for (int piece = 0; piece < 2; ++piece) {
        std::size_t dot = version.find('.', start);
        if (piece > 0) out += '.';
        out += version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string get_platform() { return platform::name(); }

std::string get_arch() { return platform::arch(); }

std::string get_platform_version() { return PlatformVersion::start().finish(); }

PlatformVersion PlatformVersion::start() {
    process::Options options;
    options.timeout = std::chrono::seconds(10);
    return PlatformVersion(process::start(platform::os_version_command(), options));
}

std::string PlatformVersion::finish() {
    if (!tool_) return "unknown";
    const process::Output out = tool_->wait();
    // Any exit status is accepted; only output that is not valid UTF-8 turns into "unknown".
    if (!utf8::is_valid(out.out)) return "unknown";
    return out.out;
}

Result<std::string> get_exe_dir() {
    auto exe = platform::exe_path();
    if (!exe) {
        log::error(kTarget, "Failed to get current exe path: {}", exe.error());
        return fail("Failed to get current exe path");
    }
    std::filesystem::path p(*exe);
    // A bare file name has no parent, and the root is its own parent; both fail.
    if (!p.has_parent_path() || p.parent_path() == p) {
        log::error(kTarget, "Failed to get current exe parent directory");
        return fail("Failed to get current exe parent directory");
    }
    return p.parent_path().string();
}

Result<std::string> get_exe_resources_dir() {
    auto dir = get_exe_dir();
    if (!dir) return dir;
    return (std::filesystem::path(*dir) / "resources").string();
}

}  // namespace project::thelib::sys
