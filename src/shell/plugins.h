#pragma once
// The shell's plugins: each answers its own "plugin:<name>|<command>" calls.
#include "shell/shell.h"
#include "app/release.h"

namespace project::shell::plugins {

Plugin app();
Plugin event();
Plugin process();
Plugin os();
Plugin clipboard();
Plugin dialog();
Plugin updater(app::release::Settings settings);

}  // namespace project::shell::plugins
