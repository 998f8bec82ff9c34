#pragma once
// Test support: a fresh HOME and XDG_DATA_HOME per test, and a driver for quillmarsh-ipc.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "thelib/text/json.h"
#include <memory>

namespace testsupport {

using Json = project::thelib::json::Json;
namespace fs = std::filesystem;

// A temporary directory removed at the end of the test (under the system's
// temporary folder, or under `base`).
class TempDir {
public:
    TempDir();
    explicit TempDir(const fs::path& base);
    ~TempDir();
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Points HOME and XDG_DATA_HOME at a fresh directory for the test's duration.
class FreshHome : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path home() const { return root_->path() / "home"; }
    fs::path data_home() const { return root_->path() / "data"; }
    fs::path app_data() const { return data_home() / "Quillmarsh"; }

private:
    std::unique_ptr<TempDir> root_;
    std::string old_home_, old_xdg_;
    bool had_home_ = false, had_xdg_ = false;
};

// A fresh home with an empty "work" folder in it for the test's files.
class FreshWorkDir : public FreshHome {
protected:
    void SetUp() override;
    std::string p(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

void write_file(const fs::path& path, const std::string& text);
std::string read_file(const fs::path& path);

// Runs quillmarsh-ipc with the request lines on standard input; one still
// running after `timeout` is killed, its exit code left at -1.
struct IpcRun {
    std::vector<Json> replies;  // in the order written
    std::string stderr_text;
    int exit_code = -1;
    // The reply with that id (fails the test when absent).
    Json by_id(const Json& id) const;
};
IpcRun run_ipc(const std::vector<Json>& requests, const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::string& raw_tail = "", std::optional<std::chrono::milliseconds> timeout = {});

// {"id": id, "command": "action_call", "args": {"action": a, "params": dump(params)}}
Json action_request(const Json& id, const std::string& action, const Json& params);

}  // namespace testsupport
