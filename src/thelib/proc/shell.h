#pragma once
// The one routine through which the program starts other programs.
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/proc/process.h"

namespace project::thelib::shell {

// Starts the program directly with the arguments (a name without "/" is
// sought in PATH) and waits for it. Exit status 0 answers the standard
// output, any other end fails with the standard error; both decoded as UTF-8
// and trimmed of white space. A start failure is the system's error text; a
// program still running at the options' timeout fails with "Timed out after …".
Result<std::string> exec_command(const std::string& program, const std::vector<std::string>& args);

// The answer of exec_command, and whether the standard output was longer
// than the runner keeps (process::Options::max_output).
struct CommandOutput {
    std::string text;
    bool cut = false;
};
Result<CommandOutput> run_command(const std::string& program, const std::vector<std::string>& args,
                                  const process::Options& options = {});
// "standard output cut at <n> bytes"; a failure's text ends with the same note
// for the standard error.
std::string cut_note(std::string_view stream, std::size_t max_output);
Result<std::string> exec_command(const std::string& program, const std::vector<std::string>& args,
                                 const process::Options& options);

// Runs the desktop's opener on an address or path. Output is collected only
// until the opener itself ends: the program it starts may keep the pipes.
Result<std::string> exec_opener(const std::string& target);

// Unicode white space (line ends included) removed from both ends.
std::string trim_white_space(std::string_view text);

}  // namespace project::thelib::shell
