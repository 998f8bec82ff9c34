#include "main/startup.h"

#include <chrono>
#include <cstdlib>

#include "app/logger.h"
#include "app/package.h"
#include "config/caller.h"
#include "config/init.h"
#include "thelib/log.h"
#include "thelib/platform/platform.h"
#include "thelib/sys.h"
#include "thelib/utf8.h"

namespace project::main::startup {

namespace {
constexpr std::string_view kTarget = "project";
}

std::string platform_line(const std::string& shell_name, const std::string& shell_version) {
    auto exe_dir = thelib::sys::get_exe_dir();
    const std::string dir = exe_dir ? thelib::utf8::lossy(*exe_dir) : "unknown";
    return "Platform: " + thelib::sys::get_platform() + " " + thelib::sys::get_platform_version() +
           ", Architecture: " + thelib::sys::get_arch() + ", " + shell_name + " version: " + shell_version +
           ",  Exe directory: " + dir;
}

void before_shell(const std::string& shell_name, const std::string& shell_version) {
    (void)fix_path_env::fix();
    if (auto st = app::logger::setup_logger(); !st) log::error(kTarget, "Failed to setup logger: {}", st.error());
    log::info(kTarget, "main start");
    if (log::enabled(log::Level::info)) log::info(kTarget, "{}", platform_line(shell_name, shell_version));
    config::caller::load_user_config();
}

void store_app_version() {
    auto guard = config::init::APP_STATUS().lock();
    if (guard.broken()) {
        log::error(kTarget, "Failed to lock APP_STATUS");
        return;
    }
    guard->version = app::package::kVersion;
    log::info(kTarget, "App version: {}", guard->version);
}

void on_window_destroyed() {
    log::info(kTarget, "Closing app, kill all child processes...");
    const int self = thelib::platform::current_pid();
    log::info(kTarget, "Current process id: {}", self);
    for (const auto& p : thelib::platform::list_processes()) {
        if (p.ppid != self || p.ppid == 0) continue;
        thelib::platform::kill_process(p.pid);
        log::info(kTarget, "Killed child process: {}, {}", p.pid, p.name);
    }
}

}  // namespace project::main::startup
