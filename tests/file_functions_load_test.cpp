/*
 * Tests load_functions, which scans the versioned functions directory under app data and reads
 * each files/<name>/config.json. It fills the process-wide FILE_FUNCTIONS registry with entries
 * named "file.<name>". The cases check which definitions are accepted, that each rejected one gets
 * exactly one log line, and that every load replaces the registry contents instead of adding to
 * them. The fixture sets app version 0.7.1 before locating the directory. TearDown resets the
 * version and clears the registry, because every case in the binary shares that registry.
 */
#include <gtest/gtest.h>

#include "functions/file/read.h"
#include "support/function_tree.h"
#include "support/log_capture.h"

namespace {

using project::functions::file::read::FILE_FUNCTIONS;
using project::functions::file::read::load_functions;
using testsupport::Json;
namespace fs = std::filesystem;

// Copies the registry keys into a set while holding the lock, so comparisons ignore map order. The
// guard is released on return.
std::set<std::string> registry_names() {
    std::set<std::string> out;
    auto guard = FILE_FUNCTIONS().lock();
    for (const auto& [name, f] : *guard) out.insert(name);
    return out;
}

class LoadFunctions : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        testsupport::set_app_version("0.7.1");
        // The directory is looked up after the version is set; the resource-copy case below
        // depends on that order.
        dir = testsupport::versioned_functions_dir(app_data());
    }
    void TearDown() override {
        testsupport::set_app_version("unknown");
        // Cleared here because the registry outlives each case.
        FILE_FUNCTIONS().lock()->clear();
        FreshHome::TearDown();
    }
    fs::path dir;
};

TEST_F(LoadFunctions, MissingOrEmptyFilesDirectoryEmptiesTheRegistry) {
    testsupport::write_function(dir, "count_files", testsupport::file_definition(Json::array({"*"})));
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_EQ(registry_names(), std::set<std::string>{"file.count_files"});

    // Removing only the function's folder leaves an empty files directory. The load still succeeds
    // and logs a count of 0.
    fs::remove_all(dir / "files" / "count_files");
    testsupport::LogCapture log;
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_TRUE(registry_names().empty());
    EXPECT_TRUE(log.has("INFO project::functions::file::read: Loaded 0 file functions")) << log.dump();

    // A missing files directory is not an error either.
    fs::remove_all(dir / "files");
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_TRUE(registry_names().empty());
}

TEST_F(LoadFunctions, SkipsEachBadDefinitionWithOneWarning) {
    using testsupport::file_definition;
    // Each variant applies a JSON merge patch to a valid png definition, so it differs in one
    // field. Under merge-patch rules, a null value deletes the key, which is how no_profile loses
    // "profile".
    auto with = [](const char* patch) {
        Json d = file_definition(Json::array({"png"}));
        d.merge_patch(Json::parse(patch));
        return d;
    };
    testsupport::write_function(dir, "good", with(R"({"variables": {"v": 1}})"));
    // Both "*" and "Linux" are accepted on linux, so platform matching takes a wildcard and
    // ignores case. The type check at capital_type does not ignore case.
    testsupport::write_function(dir, "star_platform", file_definition(Json::array({"txt"}), Json::array({"*"})));
    testsupport::write_function(dir, "linux_upper", file_definition(Json::array({"txt"}), Json::array({"Linux"})));
    // Against 0.7.1, a min of "0.7" passes, "0.8" is too high, a max of "0.7.0" is too low, and
    // "latest" is not a version.
    testsupport::write_function(dir, "min_below", with(R"({"matches": {"app": {"min": "0.7"}}})"));
    testsupport::write_function(dir, "min_above", with(R"({"matches": {"app": {"min": "0.8"}}})"));
    testsupport::write_function(dir, "max_below", with(R"({"matches": {"app": {"max": "0.7.0"}}})"));
    testsupport::write_function(dir, "min_latest", with(R"({"matches": {"app": {"min": "latest"}}})"));
    testsupport::write_function(dir, "capital_type", with(R"({"type": "File"})"));
    testsupport::write_function(dir, "macos_only", with(R"({"matches": {"platforms": ["macos"]}})"));
    testsupport::write_function(dir, "no_platforms", with(R"({"matches": {"platforms": []}})"));
    testsupport::write_function(dir, "no_profile", with(R"({"profile": null})"));
    // The false argument leaves worker.js out. That definition is rejected with a warning naming
    // the expected worker path.
    testsupport::write_function(dir, "no_worker", with("{}"), false);
    // A trailing comma and trailing text both fail to parse; the two parse warnings are counted
    // below.
    testsupport::write_function_text(dir, "bad_json", R"({"type": "file",})");
    testsupport::write_function_text(dir, "trailing", R"({"type": "file"} x)");
    // A function folder without config.json yields the OS "not found" warning.
    fs::create_directories(dir / "files" / "no_config");
    // A plain file inside files/ is not a function folder. The WARN count below shows it is
    // skipped without a warning.
    testsupport::write_file(dir / "files" / "plain_file.json", "{}");

    testsupport::LogCapture log;
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_EQ(registry_names(), (std::set<std::string>{"file.good", "file.star_platform", "file.linux_upper",
                                                       "file.min_below"}));

    const std::string w = "WARN project::functions::file::read: ";
    const std::vector<std::string> expected = {
        w + "Ignore function file.min_above, Ignore the function, current app version is lower than min version: 0.7.1 < 0.8",
        w + "Ignore function file.max_below, Ignore the function, current app version is higher than max version: 0.7.1 > 0.7.0",
        w + "Ignore function file.min_latest, Invalid version format",
        w + "Ignore function file.capital_type, Ignore the function, type is not file: File",
        w + "Ignore function file.macos_only, Ignore the function, not match current platform: linux",
        w + "Ignore function file.no_platforms, Ignore the function, not found platforms in matches",
        w + "Ignore function file.no_profile, Not found `profile` key in config data",
        w + "Worker file not found: " + (dir / "files" / "no_worker" / "worker.js").string(),
        w + "Failed to read config.json: No such file or directory (os error 2)",
        "INFO project::functions::file::read: Loaded 4 file functions",
    };
    for (const auto& line : expected) EXPECT_TRUE(log.has(line)) << line << "\n--- log:\n" << log.dump();
    EXPECT_EQ(log.count("Failed to read config.json: parse error at line 1"), 2u) << log.dump();
    // 9 listed warnings plus the 2 parse errors make 11.
    EXPECT_EQ(log.count("WARN "), 11u) << log.dump();

    auto guard = FILE_FUNCTIONS().lock();
    const auto& good = guard->at("file.good");
    // Worker paths are absolute: worker.js sits in the function's own folder, and the shared utils
    // file is _utils/file.js at the versioned root.
    EXPECT_EQ(good.worker_file, (dir / "files" / "good" / "worker.js").string());
    EXPECT_EQ(good.worker_utils_file, (dir / "_utils" / "file.js").string());
    EXPECT_EQ(good.variables, Json::parse(R"({"v": 1})"));
}

TEST_F(LoadFunctions, ReloadDropsADefinitionThatBecameInvalid) {
    testsupport::write_function(dir, "a", testsupport::file_definition(Json::array({"png"})));
    testsupport::write_function(dir, "b", testsupport::file_definition(Json::array({"png"})));
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_EQ(registry_names(), (std::set<std::string>{"file.a", "file.b"}));
    // Rewriting b with type "tool" removes it on the next load, which shows the registry is
    // rebuilt, not merged.
    testsupport::write_file(dir / "files" / "b" / "config.json", R"({"type": "tool"})");
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_EQ(registry_names(), std::set<std::string>{"file.a"});
}

TEST_F(LoadFunctions, UsesTheResourceCopyWithoutAVersionedOne) {
    // Before the version is stored, the versioned copy of 0.7 is not sought.
    testsupport::write_function(dir, "versioned", testsupport::file_definition(Json::array({"png"})));
    // Resetting the version after writing means the versioned directory is never read, so the
    // definition is not registered.
    testsupport::set_app_version("unknown");
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_EQ(registry_names().count("file.versioned"), 0u);
}

TEST_F(LoadFunctions, FollowsLinkedFunctionDirectories) {
    testsupport::TempDir elsewhere;
    testsupport::write_function(elsewhere.path(), "real", testsupport::file_definition(Json::array({"png"})));
    fs::create_directories(dir / "files");
    // The directory link is followed, and the entry takes its name from the link, not from the
    // target folder.
    fs::create_directory_symlink(elsewhere.path() / "files" / "real", dir / "files" / "linked");
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_EQ(registry_names(), std::set<std::string>{"file.linked"});
}

// A definition file has a cap far above any real one; past it the file is not
// read on (the 300 MB one once took the loader to 640 MB).
TEST_F(LoadFunctions, DefinitionFilesPastTheCapAreSkipped) {
    const Json definition = testsupport::file_definition(Json::array({"png"}));
    // At 1 << 20 = 1,048,576 bytes the file loads; one byte more is rejected with the "larger than
    // 1 MiB" warning.
    testsupport::write_function_text(dir, "at_cap", testsupport::padded(definition, 1u << 20));
    testsupport::write_function_text(dir, "past_cap", testsupport::padded(definition, (1u << 20) + 1));
    testsupport::write_function_text(dir, "huge", "");
    // resize_file extends the file with zero bytes without writing real content. The loader has to
    // reject it by size before reading it.
    fs::resize_file(dir / "files" / "huge" / "config.json", 300'000'000);
    testsupport::LogCapture log;
    ASSERT_TRUE(load_functions().has_value());
    EXPECT_EQ(registry_names(), std::set<std::string>{"file.at_cap"});
    for (const char* name : {"past_cap", "huge"})
        EXPECT_TRUE(log.has("WARN project::functions::file::read: Failed to read config.json: " +
                            (dir / "files" / name / "config.json").string() + " is larger than 1 MiB"))
            << name << "\n" << log.dump();
}

}  // namespace
