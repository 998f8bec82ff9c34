// Settings documents, the settings route and the directories they live in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

#include "app/resource.h"
#include "config/caller.h"
#include "config/init.h"
#include "config/structures.h"
#include "test_env.h"

using namespace project;
using config::structures::AppConfig;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Fixture for tests that use the user's "ui" settings document. ui_file() is where the tests
// expect that document on disk, under app_data()/settings/user.
class Settings : public testsupport::FreshHome {
protected:
    fs::path ui_file() const { return app_data() / "settings" / "user" / "ui.json"; }
    // Flattens one route request into a string: the answer text on success, or the error text
    // prefixed with "!". A single EXPECT_EQ can then check either outcome, e.g. "!Invalid scope:
    // UI".
    static std::string call(const std::string& scope, const std::string& action, const std::string& params) {
        auto r = config::caller::route(scope, action, params);
        return r ? *r : "!" + r.error();
    }
    void SetUp() override {
        FreshHome::SetUp();
        // These in-memory documents are shared across the process and outlive a single test, so
        // both are reset to an empty object before each one.
        config::init::USER_UI_CONFIG().lock()->data = Json::object();
        config::init::USER_MARSH_CONFIG().lock()->data = Json::object();
    }
};

// A missing file is not an error. Loading creates the settings/user directories, writes "{}" and
// leaves data as an empty object.
TEST_F(Settings, LoadCreatesMissingFileWithDirectories) {
    auto doc = AppConfig::new_("user", "ui");
    ASSERT_TRUE(doc.load_from_file());
    EXPECT_EQ(testsupport::read_file(ui_file()), "{}");
    EXPECT_EQ(doc.data, Json::object());
}

TEST_F(Settings, LoadTakesAnyJsonValueAndRejectsBadText) {
    // Any well-formed JSON is accepted as the document, even a value that is not an object, such
    // as [1].
    testsupport::write_file(ui_file(), "[1]");
    auto doc = AppConfig::new_("user", "ui");
    ASSERT_TRUE(doc.load_from_file());
    EXPECT_EQ(doc.data, Json::parse("[1]"));
    // an array answers null for every key
    EXPECT_EQ(*doc.get(Json::parse(R"(["a"])")), Json::parse(R"({"a":null})"));

    // A valid value followed by more text does not parse. Loading then fails, data stays an empty
    // object, and the file keeps its bytes.
    testsupport::write_file(ui_file(), "{\"a\": 1} trailing");
    auto bad = AppConfig::new_("user", "ui");
    EXPECT_FALSE(bad.load_from_file());
    EXPECT_EQ(bad.data, Json::object());
    EXPECT_EQ(testsupport::read_file(ui_file()), "{\"a\": 1} trailing");  // left untouched
}

TEST_F(Settings, Operations) {
    auto doc = AppConfig::new_("user", "ui");
    doc.data = Json::parse(R"({"lang":"en"})");
    // get takes an array of keys. Duplicates collapse into one entry, absent keys answer null, and
    // items that are not strings, such as 3, are left out.
    EXPECT_EQ(*doc.get(Json::parse(R"(["lang","lang","missing",3])")), Json::parse(R"({"lang":"en","missing":null})"));
    EXPECT_EQ(*doc.get(Json::array()), Json::object());
    EXPECT_EQ(doc.get(Json::object()).error(), "Invalid args, require an array");

    doc.data = Json::parse(R"({"a":{"c":2},"d":1})");
    // set merges only at the top level. Key "a" is replaced whole, so its old "c" is gone, while
    // the untouched "d" survives. The answer is the object that was passed in.
    EXPECT_EQ(*doc.set(Json::parse(R"({"a":{"b":1}})")), Json::parse(R"({"a":{"b":1}})"));
    EXPECT_EQ(doc.data, Json::parse(R"({"a":{"b":1},"d":1})"));
    EXPECT_EQ(doc.set(Json::parse("[1]")).error(), "Invalid args, require an object");

    // set_all stores any value, even null, writes it to the file and answers {"all":"ok"}.
    EXPECT_EQ(*doc.set_all(nullptr), Json::parse(R"({"all":"ok"})"));
    EXPECT_EQ(testsupport::read_file(ui_file()), "null");
    // Setting on a null document turns it into an object holding only the new keys.
    ASSERT_TRUE(doc.set(Json::parse(R"({"x":1})")));
    EXPECT_EQ(doc.data, Json::parse(R"({"x":1})"));
    // a document that is not an object becomes one on "set"
    ASSERT_TRUE(doc.set_all(Json::parse("[1,2]")));
    ASSERT_TRUE(doc.set(Json::parse(R"({"y":2})")));
    EXPECT_EQ(doc.data, Json::parse(R"({"y":2})"));
}

// Saving writes JSON indented by two spaces with sorted keys. Afterwards ui.json must be the only
// entry in its directory, so no temporary file may remain.
TEST_F(Settings, SavesPrettyWithSortedKeysAndNoTemporaryLeftBehind) {
    auto doc = AppConfig::new_("user", "ui");
    ASSERT_TRUE(doc.set_all(Json::parse(R"({"b":[1,{}],"a":{"z":[],"y":"t"}})")));
    EXPECT_EQ(testsupport::read_file(ui_file()),
              "{\n  \"a\": {\n    \"y\": \"t\",\n    \"z\": []\n  },\n  \"b\": [\n    1,\n    {}\n  ]\n}");
    int entries = 0;
    for (auto& e : fs::directory_iterator(ui_file().parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(Settings, SaveReplacesTheDocumentWhole) {
    // The document is renamed into place: a reader holding the old file keeps
    // the old bytes, and the path then holds the new ones.
    auto doc = AppConfig::new_("user", "ui");
    ASSERT_TRUE(doc.set_all(Json::parse(R"({"v":1})")));
    // Differing inode numbers show that the second save put a new file at the path rather than
    // overwriting the old one in place.
    struct stat before {};
    ASSERT_EQ(::stat(ui_file().c_str(), &before), 0);
    ASSERT_TRUE(doc.set(Json::parse(R"({"v":2})")));
    struct stat after {};
    ASSERT_EQ(::stat(ui_file().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(testsupport::read_file(ui_file()), "{\n  \"v\": 2\n}");
}

TEST_F(Settings, FailedSaveKeepsTheChangeInMemory) {
    auto doc = AppConfig::new_("user", "ui");
    ASSERT_TRUE(doc.load_from_file());
    // The group directory's place is taken by a file: no save can succeed.
    fs::remove_all(ui_file().parent_path());
    testsupport::write_file(ui_file().parent_path(), "in the way");
    auto r = doc.set(Json::parse(R"({"k":"v"})"));
    // The failure is reported with the OS error text, yet data already holds the change, and the
    // blocking file is untouched.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_EQ(doc.get_all(), Json::parse(R"({"k":"v"})"));
    EXPECT_EQ(testsupport::read_file(ui_file().parent_path()), "in the way");
}

TEST_F(Settings, RouteAnswersAndErrors) {
    struct Case {
        const char *scope, *action, *params, *expected;
    };
    // The cases run in order against the shared documents, so each depends on those before it:
    // get_all sees both "lang" from set_all and "b" from set. The file_function scope is a
    // separate document, so "lang" is null there.
    const Case cases[] = {
        {"ui", "set_all", R"({"lang":"en"})", R"({"all":"ok"})"},
        {"ui", "get", R"(["lang","nope"])", R"({"lang":"en","nope":null})"},
        {"ui", "set", R"({"b":{"x":[1]}})", R"({"b":{"x":[1]}})"},
        {"ui", "get_all", "{}", R"({"b":{"x":[1]},"lang":"en"})"},
        {"ui", "get_all", "null", R"({"b":{"x":[1]},"lang":"en"})"},
        {"file_function", "get", R"(["lang"])", R"({"lang":null})"},
        {"UI", "getAll", "{}", "!Invalid scope: UI"},
        {"ui", "getAll", "{}", "!Invalid action: getAll"},
        {"ui", "set", "[1]", "!Failed to set config: Invalid args, require an object"},
        {"ui", "get", "{}", "!Failed to get config: Invalid args, require an array"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.scope, c.action, c.params), c.expected) << c.scope << " " << c.action;
    // An empty parameter text is not valid JSON for any action, so each one fails with the
    // parser's end-of-input message.
    for (const char* action : {"get", "set", "get_all", "set_all"}) {
        const std::string r = call("ui", action, "");
        EXPECT_TRUE(r.starts_with("!Failed to unpack action_params: ")) << r;
        EXPECT_NE(r.find("unexpected end of input"), std::string::npos) << r;
    }
    // The file holds the final state of the sequence above, with sorted keys and indentation.
    EXPECT_EQ(testsupport::read_file(ui_file()), "{\n  \"b\": {\n    \"x\": [\n      1\n    ]\n  },\n  \"lang\": \"en\"\n}");
}

TEST_F(Settings, Directories) {
    // Before the version is stored the versioned copies resolve under "vunknown".
    auto fdir = app::resource::get_function_dir_in_app_data();
    ASSERT_TRUE(fdir);
    EXPECT_EQ(*fdir, app_data() / "functions" / "vunknown");
    auto using_dir = app::resource::get_function_dir_using();
    ASSERT_TRUE(using_dir);
    EXPECT_EQ(using_dir->filename(), "functions");
    EXPECT_EQ(using_dir->parent_path().filename(), "resources");
    // A plain file named like the version directory counts as present.
    testsupport::write_file(app_data() / "i18n" / "vunknown", "");
    EXPECT_EQ(*app::resource::get_i18n_dir_using(), app_data() / "i18n" / "vunknown");
    // A list of category names is appended under the functions directory in use, and an empty list
    // gives that directory itself.
    EXPECT_EQ(*app::resource::get_function_category_dir_using({"files"}), *using_dir / "files");
    EXPECT_EQ(*app::resource::get_function_category_dir_using({}), *using_dir);

    // With XDG_DATA_HOME unset, the app data directory falls back to home()/.local/share.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(*app::resource::get_app_data_dir(), home() / ".local" / "share" / "Quillmarsh");
    setenv("XDG_DATA_HOME", "relative/dir", 1);  // not absolute: ignored
    EXPECT_EQ(*app::resource::get_app_data_dir(), home() / ".local" / "share" / "Quillmarsh");
}
