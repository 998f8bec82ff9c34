/*
 * Drives the i18n command through the command router and checks both its answers and the log lines
 * it writes. The fixture gives each test a fresh home with version 0.7.1 and an empty v0.7
 * translations directory under the app data, which the tests fill before calling. Languages come
 * from one languages.json, returned as it stands. A translation gathers the JSON files of one
 * language's directory, keyed by file name without .json. A missing or mistyped lang_code is
 * refused, and only the missing case is logged.
 */
#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "support/function_tree.h"
#include "support/log_capture.h"

namespace {

using testsupport::Json;
using testsupport::write_file;
namespace fs = std::filesystem;

// The command is expected to read from this v0.7 directory while the version is 0.7.1, as the
// logged path in LanguagesAnsweredUnchanged shows.
class Translations : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        testsupport::set_app_version("0.7.1");
        dir = app_data() / "i18n" / "v0.7";
        fs::create_directories(dir);
    }
    // Resets the version before the base teardown so a later test does not inherit 0.7.1.
    void TearDown() override {
        testsupport::set_app_version("unknown");
        FreshHome::TearDown();
    }
    // Routes by action name as a real caller would, so the router's dispatch is covered along with
    // the command.
    project::Result<project::commands::structures::CommandResult> call(const std::string& action, const Json& params) {
        return project::commands::command_router::route(action, params);
    }
    fs::path dir;
};

TEST_F(Translations, LanguagesAnsweredUnchanged) {
    write_file(dir / "languages.json", R"( [{"code": "en", "name": "English"}, {"code": "zh", "name": "中文"}] )");
    testsupport::LogCapture log;
    auto r = call("i18n.load.languages", Json::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    // The content is the file's array unchanged, wrapped with status ok, an empty message and no
    // output paths.
    EXPECT_EQ(r->to_json().dump(), R"({"content":[{"code":"en","name":"English"},{"code":"zh","name":"中文"}],)"
                                   R"("message":"","output_paths":[],"status":"ok"})");
    EXPECT_TRUE(log.has("INFO project::commands::i18n_cmd: Loading languages from: \"" +
                        (dir / "languages.json").string() + "\""))
        << log.dump();
}

TEST_F(Translations, LanguagesMissingOrInvalidFail) {
    testsupport::LogCapture log;
    auto missing = call("i18n.load.languages", Json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(log.has("ERROR project::commands::i18n_cmd: Failed to load languages: No such file or directory (os error 2)"))
        << log.dump();

    // Both texts begin with valid JSON and then carry more: a second array, or a NUL and junk kept
    // by the explicit length of 12 (6 for ["en"], 1 for the NUL, 5 for " junk"). Each must fail to
    // parse rather than yield its first value.
    for (const std::string& text : {std::string("[1] [2]"), std::string("[\"en\"]\0 junk", 12)}) {
        write_file(dir / "languages.json", text);
        auto invalid = call("i18n.load.languages", Json::object());
        ASSERT_FALSE(invalid.has_value()) << invalid->content.dump();
        EXPECT_NE(invalid.error().find("parse error"), std::string::npos) << invalid.error();
    }
}

TEST_F(Translations, TranslationFilesOfOneLanguage) {
    write_file(dir / "en" / "app.json", R"({"Hello": "Hello"})");
    write_file(dir / "zh" / "app.json", R"({"Hello": "你好"})");
    write_file(dir / "zh" / "file-info.json", R"({"Size": "大小"})");
    write_file(dir / "zh" / "messages.json", R"({"broken": )");
    write_file(dir / "app.json", R"({"outside": true})");

    testsupport::LogCapture log;
    auto en = call("i18n.load.translation", Json{{"lang_code", "en"}});
    ASSERT_TRUE(en.has_value()) << en.error();
    // Only files inside the language's own directory count, so the app.json written straight into
    // v0.7 never shows up.
    EXPECT_EQ(en->content.dump(), R"({"app":{"Hello":"Hello"}})");

    auto zh = call("i18n.load.translation", Json{{"lang_code", "zh"}});
    ASSERT_TRUE(zh.has_value()) << zh.error();
    // The unparsable messages.json still appears, as an empty object, and costs exactly one error
    // line while the other files load normally.
    EXPECT_EQ(zh->content.dump(), R"({"app":{"Hello":"你好"},"file-info":{"Size":"大小"},"messages":{}})");
    EXPECT_EQ(log.count("ERROR project::commands::i18n_cmd: Failed to load language data: parse error"), 1u)
        << log.dump();

    // A code naming no language directory, or reaching outside the translations, answers nothing.
    for (const char* code : {"fr", "", ".", "..", "../v0.7", "/etc", "zh/.."}) {
        auto r = call("i18n.load.translation", Json{{"lang_code", code}});
        ASSERT_TRUE(r.has_value()) << code;
        EXPECT_EQ(r->content, Json::object()) << code;
    }
}

TEST_F(Translations, LangCodeChecked) {
    testsupport::LogCapture log;
    for (const Json& params : {Json::object(), Json(nullptr), Json::array({"en"})}) {
        auto r = call("i18n.load.translation", params);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "`lang_code` is required");
    }
    // All three missing-code cases are logged, whether params is an empty object, null or an
    // array.
    EXPECT_EQ(log.count("ERROR project::commands::i18n_cmd: fn load_translation: `lang_code` is required"), 3u);
    for (const Json& code : {Json(3), Json(nullptr), Json::array({"en"})}) {
        auto r = call("i18n.load.translation", Json{{"lang_code", code}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "`lang_code` must be a string");
    }
    // A lang_code that is present but null gets the type error, not the required one, and the
    // count stays at the three lines from the first loop.
    EXPECT_EQ(log.count("fn load_translation"), 3u);  // a mistyped code is not logged
}

}  // namespace
