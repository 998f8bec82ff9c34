// The catalogue's actions and the file-function command caller, end to end
// through quillmarsh-ipc.
#include <gtest/gtest.h>

#include "support/function_tree.h"
#include "support/test_env.h"
#include "thelib/proc/process.h"
#include "thelib/text/json.h"

namespace {

using testsupport::Json;
namespace fs = std::filesystem;

Json invoke_request(const Json& id, const std::string& command, const std::string& params) {
    return Json{{"id", id}, {"command", "file_function_command_invoke"}, {"args", {{"command", command}, {"params", params}}}};
}

bool has_line(const std::string& log, const std::string& level_and_message) {
    return log.find(" " + level_and_message + "\n") != std::string::npos;
}

// Sends each request only once the previous one has answered (the console
// runs calls concurrently); request i gets the id i.
testsupport::IpcRun run_ipc_in_order(const std::vector<Json>& requests) {
    testsupport::TempDir dir;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Json r = requests[i];
        r["id"] = i;
        testsupport::write_file(dir / ("req" + std::to_string(i)), r.dump() + "\n");
    }
    const std::string script = R"(
dir=$1; n=$2
mkfifo "$dir/in"
"$0" < "$dir/in" > "$dir/out" 2> "$dir/err" &
exec 3> "$dir/in"
i=0
while [ "$i" -lt "$n" ]; do
  cat "$dir/req$i" >&3
  tries=0
  until grep -q "\"id\":$i[,}]" "$dir/out"; do
    tries=$((tries + 1)); [ "$tries" -gt 600 ] && break; sleep 0.05
  done
  i=$((i + 1))
done
exec 3>&-
wait
)";
    auto res = project::thelib::process::run(
        {"/bin/sh", "-c", script, QUILLMARSH_IPC_BIN, dir.str(), std::to_string(requests.size())});
    testsupport::IpcRun run;
    EXPECT_TRUE(res.has_value());
    if (!res) return run;
    run.exit_code = res->exit_code;
    run.stderr_text = testsupport::read_file(dir / "err");
    std::istringstream lines(testsupport::read_file(dir / "out"));
    for (std::string line; std::getline(lines, line);) run.replies.push_back(Json::parse(line));
    return run;
}

class Gateway : public testsupport::FreshHome {};

TEST_F(Gateway, CommandCallerRefusesAndRoutes) {
    const std::string not_json_error = "Failed to unpack command_params: " + project::thelib::json::parse("nope").error();
    struct Case {
        std::string command, params;
        std::string err;      // "" for a reply
        bool reaches_router;  // the caller's own error line is written
    };
    const std::vector<Case> cases = {
        {"", "{}", "file function's command caller name is empty", false},
        {"", "nope", "file function's command caller name is empty", false},
        {"shell.", "{}", "shell command is not allowed", false},
        {"shell.ls", "{\"args\":[\"-la\"]}", "shell command is not allowed", false},
        {"shell.xattrs", "{}", "shell command is not allowed", false},
        {"shell.shell.xattr", "{}", "shell command is not allowed", false},
        {"Shell.ls", "{}", "Unknown command: Shell.ls", true},
        {"shell", "{}", "Unknown command: shell", true},
        {"load.tools", "{}", "Unknown command: load.tools", true},
        {"load.file.functions", "{}", "Unknown command: load.file.functions", true},
        {"is.dev", "{}", "Unknown command: is.dev", true},
        {"path.parse_for_task", "{}", "Missing input_paths", true},
        {"path.parse_for_task", "nope", not_json_error, false},
        {"path.parse_for_task", " {\"input_paths\": []} ", "", false},
    };
    std::vector<Json> requests;
    for (std::size_t i = 0; i < cases.size(); ++i)
        requests.push_back(invoke_request(static_cast<int>(i), cases[i].command, cases[i].params));
    const auto run = testsupport::run_ipc(requests);
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const Json reply = run.by_id(static_cast<int>(i));
        const std::string what = "command `" + c.command + "` params `" + c.params + "`";
        const std::string caller_line = "ERROR project::functions::file::command_caller: Failed do file function's "
                                        "command caller: " + c.command + ", args: " + c.params + ", error: " + c.err;
        const std::string gateway_line =
            "ERROR project: Failed to call command: " + c.command + ", params: " + c.params + ", error: " + c.err;
        if (c.err.empty()) {
            ASSERT_TRUE(reply.contains("ok")) << what << reply.dump();
            EXPECT_EQ(reply["ok"],
                      R"({"content":{"file_exts":[],"file_functions":{"items":{},"names":[]},"is_multiple_dirs":false,)"
                      R"("is_multiple_files":false,"paths":[]},"message":"","output_paths":[],"status":"ok"})");
            continue;
        }
        ASSERT_TRUE(reply.contains("err")) << what << reply.dump();
        EXPECT_EQ(reply["err"], c.err) << what;
        EXPECT_TRUE(has_line(run.stderr_text, gateway_line)) << what << "\n" << run.stderr_text;
        EXPECT_EQ(has_line(run.stderr_text, caller_line), c.reaches_router) << what << "\n" << run.stderr_text;
    }
}

TEST_F(Gateway, AllowedPrefixesReachTheRouter) {
    const auto run = testsupport::run_ipc({invoke_request(1, "shell.xattr", "{}"),
                                           invoke_request(2, "tool.exe.some_tool", "{\"args\":[\"--version\"]}")});
    for (int id : {1, 2}) {
        const Json reply = run.by_id(id);
        if (reply.contains("err")) {
            EXPECT_NE(reply["err"], "shell command is not allowed");
            EXPECT_NE(run.stderr_text.find("Failed do file function's command caller: " +
                                           std::string(id == 1 ? "shell.xattr" : "tool.exe.some_tool")),
                      std::string::npos)
                << run.stderr_text;
        }
    }
}

TEST_F(Gateway, LoadFileFunctionsThenParseForTask) {
    const fs::path functions = testsupport::versioned_functions_dir(app_data());
    testsupport::write_function(functions, "png_to_jpg", testsupport::file_definition(Json::array({"png"})));
    testsupport::write_function(functions, "count_files",
                                testsupport::file_definition(Json::array({"/dir", "/dirs"}), Json::array({"*"})));
    Json future = testsupport::file_definition(Json::array({"*"}));
    future["matches"]["app"] = {{"min", "0.8"}};
    testsupport::write_function(functions, "future", future);
    testsupport::write_function(functions, "no_worker", testsupport::file_definition(Json::array({"*"})), false);

    const fs::path sel = home() / "sel";
    testsupport::write_file(sel / "a.PNG", "x");
    const Json parse_params = {{"input_paths", Json::array({sel.string()})}};
    const auto run = run_ipc_in_order({
        testsupport::action_request(0, "path.parse_for_task", parse_params),
        testsupport::action_request(0, "load.file.functions", Json::object()),
        testsupport::action_request(0, "path.parse_for_task", parse_params),
        Json{{"command", "action_call"}, {"args", {{"action", "load.file.functions"}, {"params", "not json"}}}},
    });
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(run.replies.size(), 4u) << run.stderr_text;

    const Json before = Json::parse(run.by_id(0)["ok"].get<std::string>());
    EXPECT_EQ(before["content"]["file_functions"]["names"], Json::array());

    EXPECT_EQ(run.by_id(1)["ok"], "\"ok\"");

    const Json after = Json::parse(run.by_id(2)["ok"].get<std::string>());
    const Json& ff = after["content"]["file_functions"];
    EXPECT_EQ(ff["names"], Json::array({"file.count_files", "file.png_to_jpg"}));
    const Json& rec = ff["items"]["file.png_to_jpg"];
    EXPECT_EQ(rec["worker_file"], (functions / "files" / "png_to_jpg" / "worker.js").string());
    EXPECT_EQ(rec["worker_utils_file"], (functions / "_utils" / "file.js").string());
    EXPECT_EQ(rec["profile"]["title"], "T");

    EXPECT_EQ(run.by_id(3)["err"], "Failed to unpack action_params: " + project::thelib::json::parse("not json").error());

    const std::string& log = run.stderr_text;
    EXPECT_TRUE(has_line(log, "WARN project::functions::file::read: Ignore function file.future, Ignore the function, "
                              "current app version is lower than min version: 0.7.1 < 0.8"))
        << log;
    EXPECT_TRUE(has_line(log, "WARN project::functions::file::read: Worker file not found: " +
                                  (functions / "files" / "no_worker" / "worker.js").string()))
        << log;
    EXPECT_TRUE(has_line(log, "INFO project::functions::file::read: Loaded 2 file functions")) << log;
}

}  // namespace
