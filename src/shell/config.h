#pragma once
// The shell's configuration, fixed at build time.
#include <string>
#include <string_view>

namespace project::shell::config {

inline constexpr const char* kWindowLabel = "main";
inline constexpr int kWindowWidth = 800;
inline constexpr int kWindowHeight = 600;
inline constexpr bool kDarkTheme = true;
// The application's own pages; "/" is answered with the page shell.
inline constexpr const char* kScheme = "app";
inline constexpr const char* kHost = "localhost";
inline constexpr const char* kStartUrl = "app://localhost/";

// Whether the interface may call this plugin command ("plugin:os|arch").
bool is_allowed(std::string_view command);

}  // namespace project::shell::config
