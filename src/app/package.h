#pragma once
// Package information compiled into the executable.
namespace project::app::package {

inline constexpr const char* kProductName = "Quillmarsh";
inline constexpr const char* kVersion = QUILLMARSH_VERSION;
inline constexpr const char* kDescription = "A toolbox for files";
inline constexpr const char* kIdentifier = "app.quillmarsh.desktop";

}  // namespace project::app::package
