// Command results, parameter lookup and the router's name matching.
#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "commands/structures.h"
#include "commands/utils.h"
#include "thelib/text/json.h"

using project::commands::command_router::program_name;
using project::commands::command_router::route;
using project::commands::structures::CommandResult;
using project::commands::utils::get_string_val_from_params;
using project::thelib::json::dump;
using Json = nlohmann::json;

TEST(CommandResult, DefaultSerialisesInByteOrder) {
    EXPECT_EQ(dump(CommandResult::default_().to_json()),
              R"({"content":null,"message":"","output_paths":[],"status":"ok"})");
}

TEST(CommandResult, KeepsContentWholeAndPathsInOrder) {
    CommandResult r;
    r.content = Json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
    r.add_output_path("/b");
    r.add_output_path("");
    r.add_output_path("/b");
    EXPECT_EQ(dump(r.to_json()),
              R"({"content":{"a":{"b":3,"y":2},"z":1},"message":"","output_paths":["/b","","/b"],"status":"ok"})");
}

TEST(ParameterLookup, FirstNonNullKeyDecides) {
    struct Case {
        const char* params;
        const char* expected;  // a value, or the error text prefixed with "!"
    };
    const Case cases[] = {
        {R"({"input_file":"/a.png"})", "/a.png"},
        {R"({"input_path":"/b.png"})", "/b.png"},
        {R"({"input_file":null,"input_path":"/b.png"})", "/b.png"},
        {R"({"input_file":"","input_path":"/b.png"})", "!Missing value for parameter: input_file"},
        {R"({"input_file":3,"input_path":"/b.png"})", "!Invalid parameter: input_file"},
        {R"({"input_file":true})", "!Invalid parameter: input_file"},
        {R"({"input_file":["/a"]})", "!Invalid parameter: input_file"},
        {R"({"input_file":null,"input_path":{}})", "!Invalid parameter: input_path"},
        {R"({"input_path":""})", "!Missing value for parameter: input_path"},
        {R"({})", "!Missing parameter: input_file"},
        {R"({"input_path":null})", "!Missing parameter: input_file"},
        {R"([])", "!Missing parameter: input_file"},
        {R"("text")", "!Missing parameter: input_file"},
        {R"({"input_file":"  spaced  "})", "  spaced  "},
    };
    for (const auto& c : cases) {
        auto r = get_string_val_from_params({"input_file", "input_path"}, Json::parse(c.params));
        if (c.expected[0] == '!') {
            ASSERT_FALSE(r) << c.params;
            EXPECT_EQ(r.error(), c.expected + 1) << c.params;
        } else {
            ASSERT_TRUE(r) << c.params << ": " << r.error();
            EXPECT_EQ(*r, c.expected) << c.params;
        }
    }
}

TEST(Router, MatchesNamesExactly) {
    for (const char* name : {"FILE.READ", " file.read", "file.read ", "tool.exe", "Shell.ls", "is.dev", "load.tools",
                             "log.info", "load.file.functions", "open.dev_tools", "log.error", ""}) {
        auto r = route(name, Json::object());
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), std::string("Unknown command: ") + name);
    }
}

TEST(Router, ProgramNameDropsEveryShellMarker) {
    EXPECT_EQ(program_name("shell.xattr"), "xattr");
    EXPECT_EQ(program_name("shell.shell.ls"), "ls");
    EXPECT_EQ(program_name("shell."), "");
    EXPECT_EQ(program_name("shell.my.shell.tool"), "my.tool");
}
