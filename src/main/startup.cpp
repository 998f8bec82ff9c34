/*
 * Runs the start-up work around building the window. begin() launches the PATH import from the
 * login shell and, when info logging is on, the OS version query, keeping both in a process-wide
 * Pending. finish() waits for them, logs the platform line, drops the Pending and loads the user
 * configuration. Once the Pending is gone, finish() returns at once, so it may be called twice and
 * the configuration loads only once per begin().
 */
#include "main/startup.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "app/logger.h"
#include "app/package.h"
#include "config/caller.h"
#include "commands/updater_cmd.h"
#include "config/init.h"
#include "thelib/platform/heap.h"
#include "thelib/platform/platform.h"
#include "thelib/proc/sys.h"
#include "thelib/text/log.h"
#include "thelib/text/utf8.h"

namespace project::main::startup {

namespace {

constexpr std::string_view kTarget = "project";

std::string platform_line_with(const std::string& version, const std::string& shell_name,
                               const std::string& shell_version) {
    auto exe_dir = thelib::sys::get_exe_dir();
    // When the executable's directory cannot be found, the line shows "unknown".
    const std::string dir = exe_dir ? thelib::utf8::lossy(*exe_dir) : "unknown";
    return "Platform: " + thelib::sys::get_platform() + " " + version + ", Architecture: " + thelib::sys::get_arch() +
           ", " + shell_name + " version: " + shell_version + ",  Exe directory: " + dir;
}

// What begin() started and finish() waits for.
struct Pending {
    std::string shell_name, shell_version;
    fix_path_env::Import path_import;
    std::optional<thelib::sys::PlatformVersion> os_version;
};

std::optional<Pending>& pending() {
    // A function-local static created on first use; no lock guards it, so begin() and finish()
    // share it without synchronisation.
    static std::optional<Pending> value;
    return value;
}

}  // namespace

std::string platform_line(const std::string& shell_name, const std::string& shell_version) {
    return platform_line_with(thelib::sys::get_platform_version(), shell_name, shell_version);
}

void begin(const std::string& shell_name, const std::string& shell_version) {
    thelib::platform::heap::for_calls();
    auto& p = pending();
    p.emplace(Pending{shell_name, shell_version, fix_path_env::Import::start({"PATH"}), std::nullopt});
    if (auto st = app::logger::setup_logger(); !st) log::error(kTarget, "Failed to setup logger: {}", st.error());
    log::info(kTarget, "main start");
    if (log::enabled(log::Level::info)) p->os_version.emplace(thelib::sys::PlatformVersion::start());
}

void finish() {
    auto& p = pending();
    if (!p) return;
    (void)p->path_import.finish();
    if (log::enabled(log::Level::info)) {
        // Not started when begin() wrote no info lines.
        const std::string version = p->os_version ? p->os_version->finish() : thelib::sys::get_platform_version();
        log::info(kTarget, "{}", platform_line_with(version, p->shell_name, p->shell_version));
    }
    // Reset before the configuration loads, so any later call returns early.
    p.reset();
    config::caller::load_user_config();
}

void before_shell(const std::string& shell_name, const std::string& shell_version) {
    begin(shell_name, shell_version);
    finish();
}

void store_app_version() {
    {
        // The lock lives only in this block, so it is released before the copies are recovered.
        auto guard = config::init::APP_STATUS().lock();
        if (guard.broken()) {
            log::error(kTarget, "Failed to lock APP_STATUS");
            // Without the lock, the version is not stored and no copies are recovered.
            return;
        }
        guard->version = app::package::kVersion;
        log::info(kTarget, "App version: {}", guard->version);
    }
    // The versioned copies are named by the version just stored.
    commands::updater_cmd::recover_installed_copies();
}

void on_window_destroyed() {
    log::info(kTarget, "Closing app, kill all child processes...");
    const int self = thelib::platform::current_pid();
    log::info(kTarget, "Current process id: {}", self);
    for (const auto& p : thelib::platform::list_processes()) {
        // Only direct children of this process are killed; their own children are not looked for,
        // and a parent id of zero never matches.
        if (p.ppid != self || p.ppid == 0) continue;
        thelib::platform::kill_process(p.pid);
        log::info(kTarget, "Killed child process: {}, {}", p.pid, p.name);
    }
}

}  // namespace project::main::startup
