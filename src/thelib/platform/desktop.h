#pragma once
// The desktop: opening with the default application and showing items in
// the file manager.
//
// QUILLMARSH_OPENER, when set, names the program run instead of xdg-open.
// Only tests set it, pointing it at a stub so that no window opens.
#include <string>

#include "thelib/base/result.h"

namespace project::thelib::platform {

// xdg-open, or $QUILLMARSH_OPENER. It hands the target to a program that
// may outlive it and keep its output pipes open.
std::string opener_program();

// Asks the file manager over D-Bus (org.freedesktop.FileManager1 ShowItems)
// to show the item selected in its folder.
Status show_in_file_manager(const std::string& path);

}  // namespace project::thelib::platform
