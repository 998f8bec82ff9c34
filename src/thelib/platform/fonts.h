#pragma once
#include <optional>
#include <string>

namespace project::thelib::platform {

// The user's own font directory: <per-user data directory>/fonts
// ($XDG_DATA_HOME/fonts, else ~/.local/share/fonts); nothing when there is none.
std::optional<std::string> user_font_dir();

}  // namespace project::thelib::platform
