#pragma once
#include <string>

#include "thelib/base/poison.h"
#include "thelib/base/result.h"
#include "thelib/proc/process.h"

namespace project::thelib::sys {

struct AppStatus {
    std::string version;
};
// The application version the setup hook stores; "unknown" before it.
Poisonable<AppStatus>& APP_STATUS();

// The stored application version ("unknown" before the setup hook, "" when its lock is broken).
std::string get_app_version();
// "v" + the first two point-separated parts of the version: v0.7.
std::string get_app_ver_dirname();
std::string get_platform();
std::string get_arch();
// As the OS version tool prints it (not trimmed), or "unknown".
std::string get_platform_version();
// The same in two halves, so that the tool runs while other work goes on.
class PlatformVersion {
public:
    static PlatformVersion start();
    std::string finish();

private:
    explicit PlatformVersion(Result<process::Running> tool) : tool_(std::move(tool)) {}
    Result<process::Running> tool_;
};
Result<std::string> get_exe_dir();
Result<std::string> get_exe_resources_dir();

}  // namespace project::thelib::sys
