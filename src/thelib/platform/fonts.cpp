/*
 * Answers the per-user data directory with "/fonts" appended, or nothing when that directory is
 * unknown.
 */
#include "thelib/platform/fonts.h"

#include "thelib/platform/platform.h"

namespace project::thelib::platform {

std::optional<std::string> user_font_dir() {
    auto data = data_dir();
    if (!data) return std::nullopt;
    return *data + "/fonts";
}

}  // namespace project::thelib::platform
