#pragma once
// The login shell's environment, imported at start.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/proc/process.h"

namespace project::main::fix_path_env {

// An import in two halves, so that the login shell runs while other work
// goes on: start() launches it, finish() waits for it and sets the variables.
class Import {
public:
    static Import start(std::vector<std::string> names, std::chrono::milliseconds give_up = std::chrono::seconds(10));
    Status finish();

private:
    Import(std::vector<std::string> names, Result<thelib::process::Running> shell)
        : names_(std::move(names)), shell_(std::move(shell)) {}
    std::vector<std::string> names_;
    Result<thelib::process::Running> shell_;
};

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

}  // namespace project::main::fix_path_env
