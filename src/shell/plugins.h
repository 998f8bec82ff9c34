#pragma once
// The shell's plugins: each answers its own "plugin:<name>|<command>" calls.
#include "shell/shell.h"
#include "shell/updater.h"

namespace project::shell::plugins {

Plugin app();
Plugin event();
Plugin process();
Plugin os();
Plugin clipboard();
Plugin dialog();
Plugin updater(updater::Settings settings);

}  // namespace project::shell::plugins
