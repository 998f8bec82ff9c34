/*
 * Gives each test its own temporary tree and its own HOME and XDG_DATA_HOME, with small file
 * helpers and a driver for the IPC binary. FreshHome::SetUp makes the tree and saves the old
 * variables; TearDown must put them back before the tree goes away. run_ipc writes the requests to
 * a file, runs the binary through a shell redirect, and parses each output line as one JSON reply.
 * by_id then picks replies by their "id".
 */
#include "test_env.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "thelib/proc/process.h"

namespace testsupport {

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
    std::random_device rd;
    // Two random_device draws in the name keep directories from parallel or repeated runs apart.
    path_ = base / ("qm-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Write and search permission is given back to the top directory first, so a test that made it
    // read-only still gets it removed; the error_code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void FreshHome::SetUp() {
    root_ = std::make_unique<TempDir>();
    fs::create_directories(home());
    fs::create_directories(data_home());
    // The old value and whether it existed are both kept, so TearDown can unset a variable that
    // was absent instead of setting it empty.
    if (const char* h = std::getenv("HOME")) had_home_ = true, old_home_ = h;
    if (const char* x = std::getenv("XDG_DATA_HOME")) had_xdg_ = true, old_xdg_ = x;
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

void FreshHome::TearDown() {
    if (had_home_) setenv("HOME", old_home_.c_str(), 1);
    else unsetenv("HOME");
    if (had_xdg_) setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    // The tree is deleted only after the variables point away from it.
    root_.reset();
}

void FreshWorkDir::SetUp() {
    FreshHome::SetUp();
    dir = home() / "work";
    fs::create_directories(dir);
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

Json IpcRun::by_id(const Json& id) const {
    for (const auto& r : replies)
        if (r.contains("id") && r["id"] == id) return r;
    // A missing id is a non-fatal failure, and a null Json comes back so the caller's later checks
    // still run.
    ADD_FAILURE() << "no reply with id " << id.dump();
    return Json();
}

IpcRun run_ipc(const std::vector<Json>& requests, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& raw_tail, std::optional<std::chrono::milliseconds> timeout) {
    TempDir dir;
    std::string input;
    // One compact JSON request per line; raw_tail follows verbatim, so tests can send broken or
    // unterminated input.
    for (const auto& r : requests) input += r.dump() + "\n";
    input += raw_tail;
    write_file(dir / "in.jsonl", input);
    // The child reads its requests from a file through a small shell redirect.
    std::string cmd = "exec \"$0\" < \"$1\" > \"$2\" 2> \"$3\"";
    project::thelib::process::Options options;
    options.extra_env = env;
    options.timeout = timeout;
    auto res = project::thelib::process::run({"/bin/sh", "-c", cmd, QUILLMARSH_IPC_BIN, (dir / "in.jsonl").string(),
                                              (dir / "out.jsonl").string(), (dir / "err.txt").string()},
                                             options);
    IpcRun run;
    if (!res) {
        ADD_FAILURE() << "cannot start quillmarsh-ipc: " << res.error();
        return run;
    }
    if (res->timed_out) ADD_FAILURE() << "quillmarsh-ipc was still running after the time limit";
    // A run that hit the time limit reports -1 and not whatever code the kill produced.
    run.exit_code = res->timed_out ? -1 : res->exit_code;
    run.stderr_text = read_file(dir / "err.txt");
    std::istringstream lines(read_file(dir / "out.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        // A line that is not JSON is reported and skipped, so later lines are still collected.
        try {
            run.replies.push_back(Json::parse(line));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "reply line is not JSON: " << line;
        }
    }
    return run;
}

Json action_request(const Json& id, const std::string& action, const Json& params) {
    return Json{{"id", id}, {"command", "action_call"}, {"args", {{"action", action}, {"params", params.dump()}}}};
}

}  // namespace testsupport
