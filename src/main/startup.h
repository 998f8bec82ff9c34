#pragma once
#include <string>

#include "main/fix_path_env.h"

namespace project::main::startup {

// Start-up before the window: PATH import, logger, start-up lines, settings.
void before_shell(const std::string& shell_name, const std::string& shell_version);
// The same in two halves, so that the login shell and the OS version tool run
// while the window is built: begin() starts them, sets up the logger and
// writes the first line; finish() waits for them, sets PATH, writes the
// platform line and loads the settings. Only the first finish() does so.
void begin(const std::string& shell_name, const std::string& shell_version);
void finish();
// The start-up line with platform, version, architecture, shell and executable directory.
std::string platform_line(const std::string& shell_name, const std::string& shell_version);
// The setup hook's first half: stores the package version in APP_STATUS,
// then puts back what a killed content update left under that version.
void store_app_version();
// Called when the window is destroyed: kills the direct child processes.
void on_window_destroyed();

}  // namespace project::main::startup
