#pragma once
// The invoke handler: the one entry of the window's bridge and the console.
// Runs the three IPC commands, each call settling once.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/text/json.h"

namespace project::main::worker_pool { class WorkerPool; }

namespace project::main::invoke {

// How a call settles: the reply text, or the error message.
struct Reply {
    bool ok = false;
    std::string text;
};
using Resolver = std::function<void(Reply)>;

class InvokeHandler {
public:
    explicit InvokeHandler(std::size_t threads = 0);
    ~InvokeHandler();
    InvokeHandler(const InvokeHandler&) = delete;
    InvokeHandler& operator=(const InvokeHandler&) = delete;

    // Runs "config_call" before returning and the other two as pool tasks;
    // resolve is called exactly once. args is a value parsed from JSON text,
    // so its texts are valid UTF-8. Answers false (and never resolves) for
    // any other command name.
    bool handle(const std::string& command, thelib::json::Json args, Resolver resolve);
    // Runs a task of the caller's on the pool.
    void post(std::function<void()> task);
    // Waits for every task in flight (held ones are posted first).
    void join();

    // While holding, the pool tasks of handle() are kept back until
    // post_held(): a reader with more lines at hand wakes idle workers once
    // per batch instead of once per call. For the thread that calls handle().
    void hold_posts(bool on);
    void post_held();

private:
    std::unique_ptr<worker_pool::WorkerPool> pool_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
};


// The bodies of the three commands. The parameter texts of the last two are
// taken: a long text inside them keeps their buffer.
Result<std::string> config_call(const std::string& scope, const std::string& action, const std::string& params);
Result<std::string> action_call(const std::string& action, std::string params);
Result<std::string> file_function_command_invoke(const std::string& command, std::string params);

}  // namespace project::main::invoke
