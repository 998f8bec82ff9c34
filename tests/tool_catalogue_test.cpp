/*
 * Exercises the tool catalogue: load_tools reads tool definitions from the "executables" and
 * "models" folders under the versioned functions directory and fills TOOL_FUNCTIONS with ids such
 * as "tool.exe.<name>" and "tool.model.<name>". The router's tool_data actions and tool actions
 * read from that catalogue. check_tool_available runs a program tool with "--version" and judges
 * it by exit status alone. A model tool counts as available when its path exists, and only a true
 * answer is kept until the next load. The catalogue, app version and probe timeout outlive a test,
 * so TearDown resets all three.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "commands/command_router.h"
#include "functions/tool/read.h"
#include "main/invoke.h"
#include "support/command_check.h"
#include "support/log_capture.h"
#include "support/tool_tree.h"

namespace {

namespace tool_read = project::functions::tool::read;
using testsupport::Json;
using testsupport::route_text;
namespace fs = std::filesystem;

class ToolCatalogue : public testsupport::FreshHome {
protected:
    // Each case starts from an empty functions directory under a fresh home.
    void SetUp() override {
        FreshHome::SetUp();
        testsupport::set_app_version("0.7.1");
        dir = testsupport::versioned_functions_dir(app_data());
        fs::create_directories(dir);
    }
    // Empties the catalogue and restores the 30 s probe timeout so no state leaks into the next
    // case.
    void TearDown() override {
        testsupport::set_app_version("unknown");
        tool_read::TOOL_FUNCTIONS().lock()->clear();
        tool_read::set_probe_timeout(std::chrono::seconds(30));
        FreshHome::TearDown();
    }
    // A program tool "tool.exe.<name>" whose program lies at <data>/bin/<name>.
    void program_tool(const std::string& name, const std::string& body) {
        testsupport::write_program(app_data() / "bin" / name, body);
        testsupport::write_tool(dir, "executables", name, testsupport::exe_definition("bin/" + name));
    }
    // Reads the ids under the lock; a std::set makes the comparison independent of storage order.
    std::set<std::string> ids() {
        std::set<std::string> out;
        for (const auto& [id, t] : *tool_read::TOOL_FUNCTIONS().lock()) out.insert(id);
        return out;
    }
    fs::path dir;
};

// Two executables load: "good" and "model_typed". "no_worker" lacks worker.js, "bad_type" has an
// unknown type and "not_json" fails to parse, so each of these three is skipped with a warning.
TEST_F(ToolCatalogue, LoadsBothCategoriesAndSkipsBadTools) {
    using testsupport::write_tool;
    write_tool(dir, "executables", "good", testsupport::exe_definition("good-program"));
    write_tool(dir, "executables", "no_worker", testsupport::exe_definition("x"), false);
    write_tool(dir, "executables", "model_typed", testsupport::model_definition("m"));  // type decides, not category
    write_tool(dir, "executables", "bad_type", Json{{"type", "file"}});
    testsupport::write_file(dir / "executables" / "not_json" / "config.json", "{,");
    testsupport::write_file(dir / "executables" / "not_json" / "worker.js", "");
    write_tool(dir, "models", "rmbg", testsupport::model_definition("models/rmbg/model.onnx"));
    // No "_utils/tool.js": nothing is skipped for it.

    testsupport::LogCapture log;
    auto reply = project::main::invoke::action_call("load.tools", "{}");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "\"ok\"");
    EXPECT_EQ(ids(), (std::set<std::string>{"tool.exe.good", "tool.exe.model_typed", "tool.model.rmbg"}));

    const std::string w = "WARN project::functions::tool::read: ";
    for (const std::string& line : {
             w + "Worker file not found: " + (dir / "executables" / "no_worker" / "worker.js").string(),
             w + "Ignore function tool.exe.bad_type, Ignore the function, unknown type: file",
             std::string("INFO project::functions::tool::read: Loaded 2 executables tool functions"),
             std::string("INFO project::functions::tool::read: Loaded 1 models tool functions"),
         })
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.dump();
    // The parse failure is logged exactly once.
    EXPECT_EQ(log.count(w + "Failed to read config.json: parse error"), 1u) << log.dump();

    // A model's bin_path resolves under the data directory, while its worker files resolve under
    // the functions directory.
    auto guard = tool_read::TOOL_FUNCTIONS().lock();
    const auto& rmbg = guard->at("tool.model.rmbg");
    EXPECT_EQ(rmbg.bin_path, (app_data() / "models" / "rmbg" / "model.onnx").string());
    EXPECT_EQ(rmbg.worker_file, (dir / "models" / "rmbg" / "worker.js").string());
    EXPECT_EQ(rmbg.worker_utils_file, (dir / "_utils" / "tool.js").string());
}

// With no category folders, loading still succeeds, reports 0 loaded and lists nothing.
TEST_F(ToolCatalogue, NoCategoryDirectoriesLoadsNothing) {
    testsupport::LogCapture log;
    ASSERT_TRUE(tool_read::load_tools().has_value());
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(log.has("INFO project::functions::tool::read: Loaded 0 executables tool functions")) << log.dump();
    EXPECT_EQ(route_text("tool_data.get_all_tools", Json::object()),
              testsupport::ok_text(Json{{"exe_names", Json::array()}, {"items", Json::object()},
                                        {"model_names", Json::array()}}));
}

// Availability is judged by exit status alone: printing a version and then exiting 1 counts as
// unavailable. A program that does not exist, or an id that is not loaded, gives false rather than
// an error.
TEST_F(ToolCatalogue, ProbeByExitStatusOnly) {
    program_tool("silent", "exit 0");
    program_tool("versioned_but_fails", "echo 12.40; exit 1");
    program_tool("reads_input", "cat > /dev/null");  // standard input is /dev/null: ends at once
    testsupport::write_tool(dir, "executables", "missing", testsupport::exe_definition("bin/missing"));
    testsupport::write_tool(dir, "executables", "on_path", testsupport::exe_definition("true", Json::array({"x"})));
    ASSERT_TRUE(tool_read::load_tools().has_value());

    const std::vector<std::pair<std::string, bool>> cases = {
        {"tool.exe.silent", true},         {"tool.exe.versioned_but_fails", false},
        {"tool.exe.reads_input", true},    {"tool.exe.missing", false},
        {"tool.exe.on_path", true},        {"tool.exe.unknown", false},
    };
    for (const auto& [id, expected] : cases) {
        auto available = tool_read::check_tool_available(id);
        ASSERT_TRUE(available.has_value()) << id;
        EXPECT_EQ(*available, expected) << id;
    }
    // Only a true answer is kept.
    auto guard = tool_read::TOOL_FUNCTIONS().lock();
    EXPECT_TRUE(guard->at("tool.exe.silent").available);
    EXPECT_FALSE(guard->at("tool.exe.missing").available);
}

// With a 300 ms timeout, a program that sleeps for 30 s is judged unavailable, and the call
// returns within 10 s.
TEST_F(ToolCatalogue, AProbeThatWaitsIsGivenUp) {
    program_tool("hangs", "sleep 30");
    ASSERT_TRUE(tool_read::load_tools().has_value());
    tool_read::set_probe_timeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    auto available = tool_read::check_tool_available("tool.exe.hangs");
    ASSERT_TRUE(available.has_value());
    EXPECT_FALSE(*available);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Each run appends "run" to a file beside the program. One line after two checks shows the second
// answer came from the kept result.
TEST_F(ToolCatalogue, PositiveAnswerKeptUntilReload) {
    program_tool("counted", "echo run >> \"$0.runs\"");
    const fs::path runs = app_data() / "bin" / "counted.runs";
    ASSERT_TRUE(tool_read::load_tools().has_value());
    EXPECT_TRUE(*tool_read::check_tool_available("tool.exe.counted"));
    EXPECT_TRUE(*tool_read::check_tool_available("tool.exe.counted"));
    EXPECT_EQ(testsupport::read_file(runs), "run\n");

    // Removed from disk: still remembered; a reload forgets.
    fs::remove(app_data() / "bin" / "counted");
    // Still true after the file is removed, because the positive answer is reused without probing.
    EXPECT_TRUE(*tool_read::check_tool_available("tool.exe.counted"));
    ASSERT_TRUE(tool_read::load_tools().has_value());
    // Reloading drops the kept answer, so the missing program is now probed and fails.
    EXPECT_FALSE(*tool_read::check_tool_available("tool.exe.counted"));

    // A missing program installed later is found at its next use.
    program_tool("counted", "echo run >> \"$0.runs\"");
    // A false answer is not kept, so the reinstalled program is probed again; the second "run"
    // line shows it ran.
    EXPECT_TRUE(*tool_read::check_tool_available("tool.exe.counted"));
    EXPECT_EQ(testsupport::read_file(runs), "run\nrun\n");
}

// A model path may name a file or a directory; either counts once it exists.
TEST_F(ToolCatalogue, ModelAvailableWhenItsPathExists) {
    testsupport::write_tool(dir, "models", "file", testsupport::model_definition("models/file/m.onnx"));
    testsupport::write_tool(dir, "models", "folder", testsupport::model_definition("models/folder/"));
    testsupport::write_tool(dir, "models", "absent", testsupport::model_definition("models/absent/m.onnx"));
    testsupport::write_file(app_data() / "models" / "file" / "m.onnx", "bytes");
    fs::create_directories(app_data() / "models" / "folder");
    ASSERT_TRUE(tool_read::load_tools().has_value());
    EXPECT_TRUE(*tool_read::check_tool_available("tool.model.file"));
    EXPECT_TRUE(*tool_read::check_tool_available("tool.model.folder"));
    EXPECT_FALSE(*tool_read::check_tool_available("tool.model.absent"));
}

// get_bin_path returns the configured path, even a bare name like "exiftool", without probing it.
// An unknown id fails and logs an ERROR.
TEST_F(ToolCatalogue, BinPathDoesNotDependOnAvailability) {
    testsupport::write_tool(dir, "executables", "bare", testsupport::exe_definition("exiftool"));
    ASSERT_TRUE(tool_read::load_tools().has_value());
    EXPECT_EQ(tool_read::get_bin_path("tool.exe.bare"), "exiftool");

    testsupport::LogCapture log;
    auto missing = tool_read::get_bin_path("tool.exe.none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Not found tool bin path for: tool.exe.none");
    EXPECT_TRUE(log.has("ERROR project::functions::tool::read: Not found tool bin path for: tool.exe.none"));
}

// 'B' (0x42) sorts before 'a' (0x61), so names are ordered by byte value. "items" holds all four
// tools.
TEST_F(ToolCatalogue, AllToolsSortedByBytes) {
    for (const char* name : {"b", "B", "a"}) testsupport::write_tool(dir, "executables", name, testsupport::exe_definition("p"));
    testsupport::write_tool(dir, "models", "z", testsupport::model_definition("m"));
    ASSERT_TRUE(tool_read::load_tools().has_value());
    auto r = project::commands::command_router::route("tool_data.get_all_tools", Json::object());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->content["exe_names"], Json({"tool.exe.B", "tool.exe.a", "tool.exe.b"}));
    EXPECT_EQ(r->content["model_names"], Json({"tool.model.z"}));
    EXPECT_EQ(r->content["items"]["tool.exe.a"]["bin_path"], "p");
    EXPECT_EQ(r->content["items"].size(), 4u);
}

// "tool_name" takes precedence over "name", and a null "tool_name" falls back to "name". An empty
// string or a non-string "tool_name" fails instead of falling back. An unknown name gives a reply
// with status "error" and null content.
TEST_F(ToolCatalogue, BinPathCommandParameters) {
    testsupport::write_tool(dir, "executables", "a", testsupport::exe_definition("prog-a"));
    testsupport::write_tool(dir, "executables", "b", testsupport::exe_definition("prog-b"));
    ASSERT_TRUE(tool_read::load_tools().has_value());
    using testsupport::error_text;
    using testsupport::ok_text;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"({"tool_name": "tool.exe.a", "name": "tool.exe.b"})", ok_text("prog-a")},
        {R"({"tool_name": null, "name": "tool.exe.b"})", ok_text("prog-b")},
        {R"({"tool_name": "", "name": "tool.exe.b"})", error_text("Missing value for parameter: tool_name")},
        {R"({"tool_name": 1})", error_text("Invalid parameter: tool_name")},
        {R"({})", error_text("Missing parameter: tool_name")},
        {R"({"name": "tool.exe.c"})",
         project::thelib::json::dump(Json{{"content", nullptr}, {"message", "Tool `tool.exe.c` not found."},
                                          {"output_paths", Json::array()}, {"status", "error"}})},
    };
    for (const auto& [params, expected] : cases)
        EXPECT_EQ(route_text("tool_data.get_bin_path", Json::parse(params)), expected) << params;
}

// A program tool receives its arguments as text, so ["a", 2] prints "args: a 2". A model tool
// answers "is_exists" only when its first argument is exactly "-v" or "--version"; "-V", "-v " or
// a non-string first argument give null content. An empty, non-array or missing argument list
// gives "No arguments provided.".
TEST_F(ToolCatalogue, ToolActionsThroughTheRouter) {
    program_tool("echoer", "if [ \"$1\" = --version ]; then exit 0; fi; echo \"args: $*\"");
    testsupport::write_tool(dir, "models", "m", testsupport::model_definition("models/m.onnx"));
    testsupport::write_file(app_data() / "models" / "m.onnx", "");
    testsupport::write_tool(dir, "models", "gone", testsupport::model_definition("models/gone.onnx"));
    ASSERT_TRUE(tool_read::load_tools().has_value());
    using testsupport::error_text;
    using testsupport::ok_text;
    const Json no_args_error = Json{{"content", nullptr}, {"message", "No arguments provided."},
                                    {"output_paths", Json::array()}, {"status", "error"}};
    const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
        {"tool.exe.echoer", R"({"arguments": ["a", 2]})", ok_text("args: a 2")},
        {"tool.model.m", R"({"arguments": ["-v", "x"]})", ok_text("is_exists")},
        {"tool.model.m", R"({"arguments": ["--version"]})", ok_text("is_exists")},
        {"tool.model.m", R"({"arguments": ["-V"]})", ok_text(nullptr)},
        {"tool.model.m", R"({"arguments": ["-v "]})", ok_text(nullptr)},
        {"tool.model.m", R"({"arguments": [7, "-v"]})", ok_text(nullptr)},
        {"tool.model.m", R"({"arguments": []})", project::thelib::json::dump(no_args_error)},
        {"tool.model.m", R"({"arguments": "-v"})", project::thelib::json::dump(no_args_error)},
        {"tool.model.m", R"({})", project::thelib::json::dump(no_args_error)},
        {"tool.model.gone", R"({"arguments": ["-v"]})",
         error_text("Tool `tool.model.gone` not available, please install it first.")},
        {"tool.exe.", R"({})", error_text("Tool `tool.exe.` not available, please install it first.")},
    };
    testsupport::LogCapture log;
    for (const auto& [action, params, expected] : cases)
        EXPECT_EQ(route_text(action, Json::parse(params)), expected) << action << " " << params;
    EXPECT_TRUE(log.has("ERROR project::commands::command_router: Tool `tool.model.gone` not available.")) << log.dump();
}

// The probe exits 3, so each request finds the tool unavailable and never runs it with "x".
TEST_F(ToolCatalogue, UnavailableProgramIsNotStarted) {
    program_tool("marker", "echo \"$*\" >> \"$0.runs\"; exit 3");
    ASSERT_TRUE(tool_read::load_tools().has_value());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(route_text("tool.exe.marker", Json{{"arguments", {"x"}}}),
                  testsupport::error_text("Tool `tool.exe.marker` not available, please install it first."));
    // Only the probe ran, once per request (a negative answer is asked again).
    EXPECT_EQ(testsupport::read_file(app_data() / "bin" / "marker.runs"), "--version\n--version\n");
}

// The 300 MB definition that once took "load.tools" to 640 MB is refused after 1 MiB.
TEST_F(ToolCatalogue, DefinitionFilesPastTheCapAreSkipped) {
    // "at_cap" is padded to exactly 1 MiB and loads. "past_cap" is one byte larger and is refused.
    const Json definition = testsupport::exe_definition("p");
    testsupport::write_tool(dir, "executables", "at_cap", Json::object());
    testsupport::write_file(dir / "executables" / "at_cap" / "config.json", testsupport::padded(definition, 1u << 20));
    testsupport::write_tool(dir, "executables", "past_cap", Json::object());
    testsupport::write_file(dir / "executables" / "past_cap" / "config.json", testsupport::padded(definition, (1u << 20) + 1));
    testsupport::write_tool(dir, "models", "huge", Json::object());
    // Grows the file to 300,000,000 bytes; it is refused with the same size message.
    fs::resize_file(dir / "models" / "huge" / "config.json", 300'000'000);
    testsupport::LogCapture log;
    ASSERT_TRUE(tool_read::load_tools().has_value());
    EXPECT_EQ(ids(), std::set<std::string>{"tool.exe.at_cap"});
    for (const auto& file : {dir / "executables" / "past_cap" / "config.json", dir / "models" / "huge" / "config.json"})
        EXPECT_TRUE(log.has("WARN project::functions::tool::read: Failed to read config.json: " + file.string() +
                            " is larger than 1 MiB"))
            << file << "\n" << log.dump();
}

TEST_F(ToolCatalogue, ProgramPathWithANulIsRefused) {
    // Read as the system reads it, "tr\0ue" would be tr: listed, found available, and run.
    testsupport::write_tool(dir, "executables", "nul", testsupport::exe_definition(std::string("tr\0ue", 5)));
    ASSERT_NE(testsupport::read_file(dir / "executables" / "nul" / "config.json").find(R"("tr\u0000ue")"), std::string::npos);
    testsupport::LogCapture log;
    ASSERT_TRUE(tool_read::load_tools().has_value());
    EXPECT_TRUE(log.has("WARN project::functions::tool::read: Ignore function tool.exe.nul, Invalid bin path: tr\\u0000ue"))
        << log.dump();
    // No items are listed and the tool action reports the tool unavailable, so the truncated name
    // "tr" is never run.
    auto all = project::commands::command_router::route("tool_data.get_all_tools", Json::object());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->content["items"], Json::object());
    EXPECT_EQ(route_text("tool.exe.nul", Json{{"arguments", {"a", "b"}}}),
              testsupport::error_text("Tool `tool.exe.nul` not available, please install it first."));
}

// program_name removes every "shell." anywhere in the action name. "shell.ashell.b" loses its
// leading "shell." to give "ashell.b", then the inner one to give "ab". An empty program name
// fails. A NUL in the program name or in an argument gives os error 22.
TEST(ShellActions, ProgramNameLosesEveryShellPrefix) {
    testsupport::TempDir tmp;
    testsupport::write_file(tmp / "only-file", "");
    EXPECT_EQ(route_text("shell.shell.ls", Json{{"arguments", {tmp.str()}}}), testsupport::ok_text("only-file"));
    EXPECT_EQ(project::commands::command_router::program_name("shell.xattr"), "xattr");
    EXPECT_EQ(project::commands::command_router::program_name("shell.ashell.b"), "ab");
    EXPECT_TRUE(route_text("shell.", Json::object()).starts_with("error: "));
    // The starter refuses a NUL anywhere rather than start what the text before it names.
    EXPECT_EQ(route_text(std::string("shell.tr\0ue", 12), Json{{"arguments", {"a", "b"}}}),
              testsupport::error_text("Invalid argument (os error 22)"));
    EXPECT_EQ(route_text("shell.echo", Json{{"arguments", {std::string("a\0b", 3)}}}),
              testsupport::error_text("Invalid argument (os error 22)"));
}

}  // namespace
