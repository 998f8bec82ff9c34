#pragma once
#include <string>
#include <chrono>
#include <optional>
#include <vector>

#include "thelib/result.h"

namespace project::fix_path_env {

// Imports PATH from the user's login shell.
Status fix();
Status fix_vars(const std::vector<std::string>& names);
// The same with a give-up bound other than 10 seconds.
Status fix_vars(const std::vector<std::string>& names, std::chrono::milliseconds give_up);
// The text between the first two markers of a login shell's output, with
// terminal escape sequences removed; nothing when the markers are missing.
std::optional<std::string> env_listing(const std::string& output);
// Removes colour and cursor-control sequences.
std::string strip_ansi(const std::string& text);

}  // namespace project::fix_path_env

namespace project::startup {

// Start-up before the window: PATH import, logger, start-up lines, settings.
void before_shell(const std::string& shell_name, const std::string& shell_version);
// The start-up line with platform, version, architecture, shell and executable directory.
std::string platform_line(const std::string& shell_name, const std::string& shell_version);
// The setup hook's first half: stores the package version in APP_STATUS.
void store_app_version();
// Called when the window is destroyed: kills the direct child processes.
void on_window_destroyed();

}  // namespace project::startup
