#include "main/startup.h"

#include <chrono>
#include <cstdlib>

#include "app/logger.h"
#include "app/package.h"
#include "config/caller.h"
#include "config/init.h"
#include "thelib/log.h"
#include "thelib/platform/platform.h"
#include "thelib/process.h"
#include "thelib/sys.h"
#include "thelib/utf8.h"

namespace project::fix_path_env {

namespace {
constexpr std::string_view kMarker = "_SHELL_ENV_DELIMITER_";
}

std::string strip_ansi(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\x1b') {
            out += s[i];
            continue;
        }
        if (i + 1 >= s.size()) break;
        char kind = s[i + 1];
        if (kind == '[') {  // CSI: parameters, then one final byte
            std::size_t j = i + 2;
            while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
            i = j;
        } else if (kind == ']') {  // OSC: up to BEL or ESC backslash
            std::size_t j = i + 2;
            while (j < s.size() && s[j] != '\a' && !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
            i = (j < s.size() && s[j] == '\x1b') ? j + 1 : j;
        } else {
            i += 1;  // two-byte sequence
        }
    }
    return out;
}

std::optional<std::string> env_listing(const std::string& output) {
    auto first = output.find(kMarker);
    if (first == std::string::npos) return std::nullopt;
    auto start = first + kMarker.size();
    auto second = output.find(kMarker, start);
    if (second == std::string::npos) return std::nullopt;
    return strip_ansi(output.substr(start, second - start));
}

Status fix_vars(const std::vector<std::string>& names) { return fix_vars(names, std::chrono::seconds(10)); }

Status fix_vars(const std::vector<std::string>& names, std::chrono::milliseconds give_up) {
    const char* shell_env = std::getenv("SHELL");
    const std::string shell = shell_env ? shell_env : "/bin/zsh";
    thelib::process::Options options;
    options.extra_env = {{"DISABLE_AUTO_UPDATE", "true"}};
    options.timeout = give_up;
    options.new_session = true;  // no controlling terminal to wait on
    auto out = thelib::process::run(
        {shell, "-ilc", "echo -n \"_SHELL_ENV_DELIMITER_\"; env; echo -n \"_SHELL_ENV_DELIMITER_\"; exit"}, options);
    if (!out) return fail(out.error());
    if (out->timed_out) return fail("the login shell did not answer in time");
    if (!out->success()) return fail(thelib::utf8::lossy(out->err));
    const std::string text = thelib::utf8::lossy(out->out);
    auto listing = env_listing(text);
    if (!listing) return fail(text);
    std::size_t i = 0;
    while (i <= listing->size()) {
        auto nl = listing->find('\n', i);
        if (nl == std::string::npos) nl = listing->size();
        std::string line = listing->substr(i, nl - i);
        i = nl + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        for (const auto& wanted : names)
            if (name == wanted) ::setenv(name.c_str(), line.c_str() + eq + 1, 1);
    }
    return {};
}

Status fix() { return fix_vars({"PATH"}); }

}  // namespace project::fix_path_env

namespace project::startup {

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

}  // namespace project::startup
