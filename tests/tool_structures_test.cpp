/*
 * Feeds tool definitions, built as JSON by testsupport helpers, to ToolFunction::new_ and checks
 * either the refusal text it returns or the fields of the record it accepts. Each test runs in a
 * FreshHome with the app version set to "0.7.1", so app bounds in "matches" are compared against
 * 0.7.1. The expectations assume the current platform is linux. The helpers derive every variant
 * from one base definition, so each case differs from an accepted definition in one member only.
 */
#include <gtest/gtest.h>

#include "functions/tool/structures.h"
#include "support/tool_tree.h"

namespace {

using project::functions::tool::structures::ToolFunction;
using testsupport::Json;

class ToolDefinition : public testsupport::FreshHome {
protected:
    // The version is set after the base setup and reset before the base teardown, so it never
    // outlives the fresh home it was set in.
    void SetUp() override {
        FreshHome::SetUp();
        testsupport::set_app_version("0.7.1");
    }
    void TearDown() override {
        testsupport::set_app_version("unknown");
        FreshHome::TearDown();
    }
    // The reason text, or "" when the definition is accepted.
    static std::string reason(const Json& config) {
        // new_ answers either a record or an error; only the error's text is kept, so two refusals
        // compare equal exactly when their messages do.
        auto t = ToolFunction::new_("tool.exe.x", config, "w.js", "u.js");
        return t ? "" : t.error();
    }
    static Json with(const Json& base, const char* patch) {
        Json d = base;
        // Under merge patch a null member removes that key, which is how the cases below make
        // "profile", "matches" or "bin" missing.
        d.merge_patch(Json::parse(patch));
        return d;
    }
    // "bin"."path" set as given (a merge patch would drop null members).
    static Json with_paths(const Json& base, const char* paths) {
        Json d = base;
        d["bin"]["path"] = Json::parse(paths);
        return d;
    }
};

// The first case that fails a check sets the reason, so the list also pins the order of the
// checks. A definition with only "type" lacks both "profile" and "bin", yet it is refused for
// "profile", so "profile" is checked first. A non-string type such as 3 prints nothing after the
// colon.
TEST_F(ToolDefinition, RefusalsInTheirOrder) {
    const Json exe = testsupport::exe_definition("exiftool");
    struct Case {
        Json config;
        std::string reason;
    };
    // The last two cases are accepted. A linux member that is a number passes, while "bin.path"
    // given as a plain string instead of an object is refused like a missing platform.
    const std::vector<Case> cases = {
        {with(exe, R"({"type": "tool.exe "})"), "Ignore the function, unknown type: tool.exe "},
        {with(exe, R"({"type": "Tool.model"})"), "Ignore the function, unknown type: Tool.model"},
        {with(exe, R"({"type": 3})"), "Ignore the function, unknown type: "},
        {Json{{"type", "tool.exe"}}, "Not found `profile` key in config data"},  // no "bin" either
        {with(exe, R"({"profile": null})"), "Not found `profile` key in config data"},
        {with(exe, R"({"matches": null})"), "Not found `matches` key in config data"},
        {with(exe, R"({"matches": {"platforms": []}})"), "Ignore the function, not found platforms in matches"},
        {with(exe, R"({"matches": {"platforms": ["macos"]}})"),
         "Ignore the function, not match current platform: linux"},
        {with(exe, R"({"matches": {"app": {"min": "0.8"}}})"),
         "Ignore the function, current app version is lower than min version: 0.7.1 < 0.8"},
        {with(exe, R"({"matches": {"app": {"max": "0.7.0"}}})"),
         "Ignore the function, current app version is higher than max version: 0.7.1 > 0.7.0"},
        {with(exe, R"({"bin": null})"), "Not found `bin.path` key in config data"},
        {with_paths(exe, "null"), "Not found `bin.path` key in config data"},
        {with_paths(exe, R"({"*": null})"), "Not found bin path for current platform"},
        {with_paths(exe, R"({"linux": null, "*": "exiftool"})"), "Not found bin path for current platform"},
        {with_paths(exe, R"({"windows": "x.exe"})"), "Not found bin path for current platform"},
        {with_paths(exe, R"("exiftool")"), "Not found bin path for current platform"},
        {with(exe, R"({"bin": {"version_arguments": []}})"), "Missing `version_arguments` in config data for tool.exe"},
        {with(exe, R"({"bin": {"version_arguments": "-ver"}})"),
         "Missing `version_arguments` in config data for tool.exe"},
        // A downloaded definition may not name a program outside the data directory.
        {with_paths(exe, R"({"*": "../../usr/bin/sh"})"), "Invalid bin path: ../../usr/bin/sh"},
        {with_paths(exe, R"({"*": "bin/../../x"})"), "Invalid bin path: bin/../../x"},
        {with_paths(exe, R"({"*": "bin/a/.."})"), "Invalid bin path: bin/a/.."},
        // The system would read "tr\0ue" as tr, a program the definition does not name.
        {with_paths(exe, R"({"*": "tr\u0000ue"})"), "Invalid bin path: tr\\u0000ue"},
        {with_paths(exe, R"({"*": "bin/tr\u0000ue"})"), "Invalid bin path: bin/tr\\u0000ue"},
        {exe, ""},
        {with_paths(exe, R"({"linux": 5})"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(c.config), c.reason) << c.config.dump();
}

// With the placeholder version only a definition that carries an app bound is refused; one without
// bounds still loads.
TEST_F(ToolDefinition, PlaceholderVersionRefusesOnlyBoundedDefinitions) {
    testsupport::set_app_version("unknown");
    const Json exe = testsupport::exe_definition("exiftool");
    EXPECT_EQ(reason(with(exe, R"({"matches": {"app": {"min": "0.1"}}})")), "Invalid version format");
    EXPECT_EQ(reason(exe), "");
}

TEST_F(ToolDefinition, BinPathByPlatformMember) {
    const std::string data = app_data().string();
    struct Case {
        const char* paths;
        std::string expected;
    };
    // The linux member is preferred over "*", even when it is empty. A bare name stays as given. A
    // path with a slash is placed under the data directory: "/models//a/" becomes data +
    // "/models/a" and "/" becomes data, but "./m/./f" keeps its dot parts.
    const std::vector<Case> cases = {
        {R"({"*": "exiftool", "linux": "bin/exiftool/exiftool"})", data + "/bin/exiftool/exiftool"},
        {R"({"*": "exiftool"})", "exiftool"},
        {R"({"*": "bin/x", "linux": ""})", ""},
        {R"({"linux": 1.5})", ""},
        {R"({"*": "/models//a/"})", data + "/models/a"},
        {R"({"*": "/"})", data},
        {R"({"*": "./m/./f"})", data + "/./m/./f"},
    };
    for (const auto& c : cases) {
        Json config = testsupport::exe_definition("");
        config["bin"]["path"] = Json::parse(c.paths);
        auto t = ToolFunction::new_("tool.exe.x", config, "w.js", "u.js");
        ASSERT_TRUE(t.has_value()) << c.paths << ": " << t.error();
        EXPECT_EQ(t->bin_path, c.expected) << c.paths;
    }
}

TEST_F(ToolDefinition, VersionArgumentsAndModelsWithout) {
    // Version arguments that are not strings, such as 1 or null, become empty strings but keep
    // their places.
    auto t = ToolFunction::new_("tool.exe.x", testsupport::exe_definition("p", Json::array({"-ver", 1, nullptr})), "",
                                "");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->bin_version_args, (std::vector<std::string>{"-ver", "", ""}));

    auto m = ToolFunction::new_("tool.model.m", testsupport::model_definition("models/m/f.onnx"), "", "");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_TRUE(m->bin_version_args.empty());
}

TEST_F(ToolDefinition, ToJsonOfAFreshRecord) {
    Json config = testsupport::exe_definition("exiftool", Json::array({"-ver"}));
    // A numeric max, 13, is not kept: to_json shows it as "" while the string min "12.0" survives.
    config["bin"]["required_version"] = {{"min", "12.0"}, {"max", 13}};
    config["bin"]["installation"] = {{"auto", false}};
    auto t = ToolFunction::new_("tool.exe.exiftool", config, "/w/worker.js", "/u/tool.js");
    ASSERT_TRUE(t.has_value());
    const Json j = t->to_json();
    // Comparing the dumped text, not the values, makes the key order and the kinds of each member
    // part of what is checked.
    EXPECT_EQ(project::thelib::json::dump(j),
              project::thelib::json::dump(Json{
                  {"available", false},
                  {"bin_path", "exiftool"},
                  {"bin_version_args", {"-ver"}},
                  {"func_type", "tool.exe"},
                  {"installation", {{"auto", false}}},
                  {"matches", {{"app", {{"max", ""}, {"min", ""}}}, {"extensions", Json::array()}, {"platforms", {"linux"}}}},
                  {"name", "tool.exe.exiftool"},
                  {"profile", {{"authors", nullptr}, {"summary", nullptr}, {"title", "T"}, {"version", ""}, {"website", ""}}},
                  {"required_bin_version", {{"max", ""}, {"min", "12.0"}}},
                  {"version", ""},
                  {"worker_file", "/w/worker.js"},
                  {"worker_utils_file", "/u/tool.js"},
              }));
    // Without "installation" the member is null.
    auto bare = ToolFunction::new_("tool.exe.x", testsupport::exe_definition("p"), "", "");
    EXPECT_TRUE(bare->to_json()["installation"].is_null());
}

}  // namespace
