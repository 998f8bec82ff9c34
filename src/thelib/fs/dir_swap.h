#pragma once
// Puts a freshly unpacked directory in place of another without ever losing
// the installed one: the old tree is renamed aside, the new one renamed in,
// and only then the old one removed. A failure of either rename puts the old
// tree back.
#include <functional>
#include <string>

#include "thelib/base/result.h"

namespace project::thelib::dir_swap {

enum class Step { aside, rename_in, remove_old };

struct Failure {
    Step step;
    std::string text;  // the system's error text
};

// `warn` hears a failure to remove the old tree (the swap has succeeded then).
std::expected<void, Failure> replace_dir(const std::string& fresh, const std::string& target,
                                         const std::function<void(const Failure&)>& warn = {});

// Where the old tree waits while the new one moves in.
std::string aside_path(const std::string& target);

}  // namespace project::thelib::dir_swap
