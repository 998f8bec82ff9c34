#pragma once
// Starts programs directly with an argument vector, never through a command
// interpreter. Standard input is /dev/null; both output pipes are drained
// together so neither can block the child. A started program is killed when
// the thread that started it ends (the process's death included), so start
// programs from threads that live at least as long as the program: the main
// thread, the pool's workers or a thread that waits for its program. A served
// child (Options::serve_fd) ends with the process instead, whichever thread
// started it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "thelib/base/result.h"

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
    // A long-lived child of ours served over this descriptor (one end of a
    // socket pair), which becomes its standard input. No one reads its
    // outputs: standard output is /dev/null and standard error is ours. Its
    // parent-death signal is SIGHUP, which end_with_parent() in the child
    // turns into its end once this process is gone.
    int serve_fd = -1;
    // Open descriptors (each above 2) the program inherits at the same
    // numbers; every other one closes at exec.
    std::vector<int> keep_fds;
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

// A started program, whose output wait() reads. One never waited for is
// killed and reaped when it goes.
class Running {
public:
    Running(Running&& other) noexcept;
    Running& operator=(Running&&) = delete;
    Running(const Running&) = delete;
    ~Running();
    // Reads both outputs until the program ends (or the timeout, counted
    // from the start, passes) and reaps it; once only.
    Output wait();
    // For a served child: whether it has ended (it is then reaped); never blocks.
    bool ended();
    // For a served child: waits up to `grace` for it to end by itself, then
    // kills it; reaps it and answers how it ended.
    Output end(std::chrono::milliseconds grace);

private:
    friend Result<Running> start(const std::vector<std::string>&, const Options&);
    struct State;
    explicit Running(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Starts the program without waiting for it: it runs while the caller goes
// on, and writes into the pipes until they are full. A text of argv holding
// a NUL is refused ("Invalid argument"), never cut short.
Result<Running> start(const std::vector<std::string>& argv, const Options& options = {});

// Fails only when the program cannot be started (the system's error text).
Result<Output> run(const std::vector<std::string>& argv, const Options& options = {});

// The first thing a served child does: from then on the end of the process
// that started it ends this one, while the end of the mere thread that
// started it (another of its threads takes the child over) does not.
void end_with_parent();

}  // namespace project::thelib::process
