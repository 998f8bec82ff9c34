#pragma once
// Starts programs directly with an argument vector, never through a command
// interpreter. Standard input is /dev/null; both output pipes are drained
// together so neither can block the child.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "thelib/result.h"

namespace project::thelib::process {

inline constexpr std::size_t kMaxOutput = 64 * 1024 * 1024;

struct Options {
    std::vector<std::pair<std::string, std::string>> extra_env;
    std::optional<std::string> cwd;
    // The child is killed (with its session when new_session) once this has passed.
    std::optional<std::chrono::milliseconds> timeout;
    bool new_session = false;
    // Stop reading once the child itself has ended: a launcher's detached
    // programs may hold the pipes open for as long as they run.
    bool stop_at_exit = false;
    // The most kept of each output; the rest is read and dropped.
    std::size_t max_output = kMaxOutput;
};

struct Output {
    bool exited = false;     // ended by exit() rather than a signal
    int exit_code = -1;      // when exited
    int signal = 0;          // when killed by a signal
    bool timed_out = false;
    std::string out;
    std::string err;
    bool out_cut = false;  // more was written than max_output
    bool err_cut = false;
    bool success() const { return exited && exit_code == 0 && !timed_out; }
};

// Fails only when the program cannot be started (the system's error text).
Result<Output> run(const std::vector<std::string>& argv, const Options& options = {});

}  // namespace project::thelib::process
