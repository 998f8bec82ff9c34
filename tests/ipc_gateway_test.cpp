// The three IPC commands through quillmarsh-ipc, as the interface sees them.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "test_env.h"

using testsupport::action_request;
using testsupport::run_ipc;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

Json config_request(const Json& id, const std::string& scope, const std::string& action, const std::string& params) {
    return Json{{"id", id}, {"command", "config_call"}, {"args", {{"scope", scope}, {"action", action}, {"params", params}}}};
}

Json invoke_request(const Json& id, const std::string& command, const std::string& params) {
    return Json{{"id", id}, {"command", "file_function_command_invoke"}, {"args", {{"command", command}, {"params", params}}}};
}

class Ipc : public testsupport::FreshHome {
protected:
    std::string log_text() const {
        std::string all;
        for (auto& e : fs::directory_iterator(app_data() / "logs")) all += testsupport::read_file(e.path());
        return all;
    }
};

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto i = text.find(needle); i != std::string::npos; i = text.find(needle, i + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(Ipc, BuiltInActions) {
    auto run = run_ipc({
        action_request(1, "is.dev", Json::object()),
        action_request(2, "open.dev_tools", Json::object()),
        action_request(3, "log.info", Json{{"msg", "hello"}}),
        action_request(4, "log.error", Json{{"msg", "bad"}}),
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.by_id(1), Json::parse(R"({"id":1,"ok":"false"})"));
    EXPECT_EQ(run.by_id(2)["ok"], "{}");
    EXPECT_EQ(run.by_id(3)["ok"], "{}");
    EXPECT_EQ(run.by_id(4)["ok"], "{}");
    const std::string log = log_text();
    EXPECT_NE(log.find(" INFO project::app::actions: log.info: Object {\"msg\": String(\"hello\")}\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" ERROR project::app::actions: log.error: Object {\"msg\": String(\"bad\")}\n"), std::string::npos);
    EXPECT_NE(log.find(" INFO project::app::actions: action route: action: is.dev, args: {}\n"), std::string::npos);
}

TEST_F(Ipc, FailedActionsLeaveTheirErrorLines) {
    auto run = run_ipc({
        action_request(1, "no.such", Json{{"a", 1}}),
        Json{{"id", 2}, {"command", "action_call"}, {"args", {{"action", "is.dev"}, {"params", "{bad"}}}},
    });
    EXPECT_EQ(run.by_id(1)["err"], "Unknown command: no.such");
    const std::string e2 = run.by_id(2)["err"];
    EXPECT_TRUE(e2.starts_with("Failed to unpack action_params: ")) << e2;
    const std::string log = log_text();
    EXPECT_NE(log.find("ERROR project::app::actions: Failed do action `no.such`: Unknown command: no.such\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR project: Failed to call action: no.such, params: {\"a\":1}, error: Unknown command: no.such\n"),
              std::string::npos);
    // bad parameter text: only the second line
    EXPECT_EQ(count(log, "Failed do action `is.dev`"), 0u);
    EXPECT_EQ(count(log, "Failed to call action: is.dev, params: {bad, error: Failed to unpack action_params: "), 1u);
}

TEST_F(Ipc, HeaderValuesAreMaskedInTheRouteLine) {
    const Json params{{"url", "https://x"}, {"headers", {{"Authorization", "Bearer secret"}}}};
    auto run = run_ipc({action_request(1, "http.download_file", params), invoke_request(2, "http.download_file", params.dump())},
                       {{"SPDLOG_LEVEL", "debug"}});
    EXPECT_EQ(run.replies.size(), 2u);
    const std::string log = log_text();
    EXPECT_EQ(log.find("Bearer secret"), std::string::npos) << log;
    EXPECT_EQ(run.stderr_text.find("Bearer secret"), std::string::npos);
    EXPECT_NE(log.find("action route: action: http.download_file, args: {\"headers\":{\"Authorization\":\"***\"}"),
              std::string::npos)
        << log;
}

TEST_F(Ipc, SettingsRouteAndFiles) {
    auto run = run_ipc({
        config_request(1, "ui", "set", R"({"lang":"zh"})"),
        config_request(2, "ui", "get", R"(["lang"])"),
        config_request(3, "file_function", "get_all", "{}"),
        config_request(4, "ui", "nope", "{}"),
        Json{{"id", 5}, {"command", "config_call"}, {"args", {{"scope", "ui"}, {"action", "get"}}}},
        Json{{"id", 6}, {"command", "config_call"}, {"args", {{"scope", "ui"}, {"action", 1}, {"params", "{}"}}}},
    });
    EXPECT_EQ(run.by_id(1)["ok"], R"({"lang":"zh"})");
    EXPECT_EQ(run.by_id(2)["ok"], R"({"lang":"zh"})");
    EXPECT_EQ(run.by_id(3)["ok"], "{}");
    EXPECT_EQ(run.by_id(4)["err"], "Invalid action: nope");
    EXPECT_EQ(run.by_id(5)["err"], "missing required argument `params` of command `config_call`");
    EXPECT_EQ(run.by_id(6)["err"], "argument `action` of command `config_call` must be a string");
    EXPECT_EQ(testsupport::read_file(app_data() / "settings" / "user" / "ui.json"), "{\n  \"lang\": \"zh\"\n}");
    EXPECT_EQ(testsupport::read_file(app_data() / "settings" / "user" / "file_function.json"), "{}");
}

TEST_F(Ipc, FileFunctionCommandRefusals) {
    auto run = run_ipc({
        invoke_request(1, "", "not json"),
        invoke_request(2, "shell.ls", "{}"),
        invoke_request(3, "shell.", "{}"),
        invoke_request(4, "shell.xattrs", "{}"),
        invoke_request(5, "file.read", "{bad"),
        invoke_request(6, "load.tools", "{}"),
        invoke_request(7, "is.dev", "{}"),
        invoke_request(8, "Shell.ls", "{}"),
    });
    EXPECT_EQ(run.by_id(1)["err"], "file function's command caller name is empty");
    EXPECT_EQ(run.by_id(2)["err"], "shell command is not allowed");
    EXPECT_EQ(run.by_id(3)["err"], "shell command is not allowed");
    EXPECT_EQ(run.by_id(4)["err"], "shell command is not allowed");
    EXPECT_TRUE(std::string(run.by_id(5)["err"]).starts_with("Failed to unpack command_params: "));
    EXPECT_EQ(run.by_id(6)["err"], "Unknown command: load.tools");
    EXPECT_EQ(run.by_id(7)["err"], "Unknown command: is.dev");
    EXPECT_EQ(run.by_id(8)["err"], "Unknown command: Shell.ls");
    const std::string log = log_text();
    EXPECT_NE(log.find("ERROR project: Failed to call command: shell.ls, params: {}, error: shell command is not allowed\n"),
              std::string::npos);
    EXPECT_EQ(count(log, "Failed do file function's command caller: shell.ls"), 0u);
    EXPECT_NE(log.find("ERROR project::functions::file::command_caller: Failed do file function's command caller: load.tools, "
                       "args: {}, error: Unknown command: load.tools\n"),
              std::string::npos);
}

// A refused request keeps its id when the line is an object; else the id is null.
TEST_F(Ipc, BadLinesAndDeclinedCommands) {
    auto run = run_ipc({Json::array({1}), Json{{"id", 1}, {"command", "config_call "}, {"args", Json::object()}},
                        Json{{"id", 2}, {"command", "action_call"}, {"args", {{"action", "is.dev"}}}},
                        Json{{"id", 3}, {"command", "nope"}},
                        Json{{"id", 4}, {"command", 7}},
                        Json{{"id", 5}, {"command", "action_call"}, {"args", Json::array()}}},
                       {}, "not json\n\n" + Json{{"id", 6}, {"command", "action_call"}}.dump() + std::string("\0{}garbage\n", 11));
    ASSERT_EQ(run.replies.size(), 8u);
    std::vector<std::string> null_errors;
    for (const auto& r : run.replies)
        if (r["id"].is_null()) null_errors.push_back(r["err"]);
    ASSERT_EQ(null_errors.size(), 3u);
    for (const auto& e : null_errors) EXPECT_TRUE(e.starts_with("invalid request: ")) << e;
    EXPECT_EQ(run.by_id(1)["err"], "command config_call  not found");
    EXPECT_EQ(run.by_id(2)["err"], "missing required argument `params` of command `action_call`");
    EXPECT_EQ(run.by_id(3)["err"], "command nope not found");
    EXPECT_EQ(run.by_id(4)["err"], "invalid request: `command` must be a string");
    EXPECT_EQ(run.by_id(5)["err"], "invalid request: `args` must be an object");
}

// Only white space may follow a JSON text: a NUL byte and more after it are refused.
TEST_F(Ipc, TrailingBytesAfterJsonAreRefused) {
    const std::string nul = std::string(1, '\0');
    auto replace = [](int id, const std::string& params) {
        return Json{{"id", id}, {"command", "action_call"}, {"args", {{"action", "text.replace"}, {"params", params}}}};
    };
    auto run = run_ipc({
        replace(1, R"({"text":"a","map":{}})" + nul + R"({"text":"b","map":{}})"),
        replace(2, "{\"text\":\"a\",\"map\":{}} \n"),
        config_request(3, "ui", "set", R"({"q":1})" + nul + "trailing"),
        config_request(4, "ui", "get_all", "{}"),
    });
    for (const int id : {1, 3}) {
        const std::string error = run.by_id(id)["err"];
        EXPECT_TRUE(error.starts_with("Failed to unpack action_params: ")) << error;
        EXPECT_NE(error.find("<U+0000>"), std::string::npos) << error;
    }
    EXPECT_EQ(run.by_id(2)["ok"], R"({"content":"a","message":"","output_paths":[],"status":"ok"})");
    EXPECT_EQ(run.by_id(4)["ok"], "{}");
}

TEST_F(Ipc, StartUpLinesLogAndStandardStreams) {
    auto run = run_ipc({action_request("a", "is.dev", Json::object())});
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0]["id"], "a");
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(app_data() / "logs")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(app_r\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
    const std::string log = testsupport::read_file(files[0]);
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? [+-]\d\d:\d\d (INFO|WARN|ERROR|DEBUG|TRACE) [a-z:_]+: )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, line));
    EXPECT_EQ(m.position(0), 0);
    for (const char* needle : {"INFO project: main start\n", "INFO project: Platform: linux ",
                               ",  Exe directory: ", "INFO project::config::caller: USER_UI_CONFIG loaded\n",
                               "INFO project::config::caller: USER_MARSH_CONFIG loaded\n", "INFO project: App version: 0.7.1\n"})
        EXPECT_NE(log.find(needle), std::string::npos) << needle;
    // every record is also on standard error, and none on standard output
    EXPECT_NE(run.stderr_text.find("INFO project: main start"), std::string::npos);
    EXPECT_TRUE(fs::exists(app_data() / "settings" / "user" / "ui.json"));
}

TEST_F(Ipc, ManyCallsInFlightAllSettle) {
    std::vector<Json> requests;
    for (int i = 0; i < 500; ++i) {
        requests.push_back(action_request(i, i % 2 ? "is.dev" : "nope", Json::object()));
        requests.push_back(config_request(1000 + i, "ui", "get", "[]"));
    }
    auto run = run_ipc(requests);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.replies.size(), requests.size());
    std::set<int> ids;
    for (const auto& r : run.replies) ids.insert(r["id"].get<int>());
    EXPECT_EQ(ids.size(), requests.size());
}

// Replies and log records are written in batches: after the console exits,
// every call has its reply and its route line, in the log file and on
// standard error.
TEST_F(Ipc, EveryReplyAndRouteLineIsWrittenBeforeExit) {
    constexpr int kCalls = 6000;
    std::vector<Json> requests;
    for (int i = 0; i < kCalls; ++i) requests.push_back(action_request(i, "is.dev", Json::object()));
    auto run = run_ipc(requests, {{"SPDLOG_LEVEL", "info"}});
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.replies.size(), std::size_t{kCalls});
    std::set<int> ids;
    for (const auto& r : run.replies) {
        EXPECT_EQ(r["ok"], "false");
        ids.insert(r["id"].get<int>());
    }
    EXPECT_EQ(ids.size(), std::size_t{kCalls});
    const std::string route = " INFO project::app::actions: action route: action: is.dev, args: {}\n";
    EXPECT_EQ(count(log_text(), route), std::size_t{kCalls});
    EXPECT_EQ(count(run.stderr_text, route), std::size_t{kCalls});
}

// Every text a log line takes from outside is masked, parsed or not: a
// parameter text that is no JSON (in the route line and the failure line),
// the parameters "log.info" and "log.error" write, and what a program prints,
// when it succeeds and when it fails.
TEST_F(Ipc, SecretsAreMaskedInEveryLineTakenFromOutside) {
    const std::string printed = "http://u:S41x@h.example/ ok";
    auto run = run_ipc(
        {
            Json{{"id", 1}, {"command", "action_call"}, {"args", {{"action", "is.dev"}, {"params", R"({"url":"http://u:S45x@h/",)"}}}},
            action_request(2, "log.info", Json{{"m", "http://u:S46x@h/"}}),
            action_request(3, "log.error", Json{{"m", "http://u:S46x@h/"}}),
            action_request(4, "shell.echo", Json{{"arguments", {printed}}}),
            action_request(5, "shell.sh", Json{{"arguments", {"-c", "echo " + printed + "; echo " + printed + " >&2; exit 3"}}}),
            // The reader's error quotes what it last read.
            Json{{"id", 6}, {"command", "action_call"}, {"args", {{"action", "is.dev"}, {"params", R"({"url":"http://u:S47x@h/)"}}}},
        },
        {{"SPDLOG_LEVEL", "debug"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.by_id(4)["ok"], R"({"content":")" + printed + R"(","message":"","output_paths":[],"status":"ok"})");
    EXPECT_EQ(run.by_id(5)["err"], printed);  // the caller's own answer is not masked
    const std::string log = log_text();
    EXPECT_NE(run.by_id(6)["err"].get<std::string>().find("last read: '\"http://u:S47x@h/'"), std::string::npos);
    for (const char* secret : {"S45x", "S46x", "S41x", "S47x"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
        EXPECT_EQ(run.stderr_text.find(secret), std::string::npos) << secret;
    }
    for (const char* line : {
             R"(INFO project::app::actions: action route: action: is.dev, args: {"url":"http://***@h/",)" "\n",
             R"(ERROR project: Failed to call action: is.dev, params: {"url":"http://***@h/",, error: Failed to unpack action_params: )",
             R"(missing closing quote; last read: '"http://***@h/')" "\n",
             R"(INFO project::app::actions: log.info: Object {"m": String("http://***@h/")})" "\n",
             R"(ERROR project::app::actions: log.error: Object {"m": String("http://***@h/")})" "\n",
             R"(exec command output: Output { status: exit status: 0, stdout: "http://***@h.example/ ok\n", stderr: "" })" "\n",
             R"(exec command output: Output { status: exit status: 3, stdout: "http://***@h.example/ ok\n", stderr: "http://***@h.example/ ok\n" })" "\n",
             "DEBUG project::thelib::shell: exec command success: http://***@h.example/ ok\n",
             "ERROR project::thelib::shell: exec command failed: http://***@h.example/ ok\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}
