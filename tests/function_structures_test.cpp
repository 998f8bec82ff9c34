/*
 * Tests how function definitions are read and written back: FunctionMatches and FunctionProfile go
 * through from_json and to_json, and FileFunction::new_ checks a whole definition and returns
 * either the function or the first rejection reason as text. The FileFunctionNew fixture sets the
 * app version to 0.7.1 before each test and back to "unknown" after; the cases expect linux as the
 * current platform. definition_with starts every case from the same base definition and merges one
 * JSON patch onto it, so each case changes only the fields it names.
 */
#include <gtest/gtest.h>

#include "functions/common/structures.h"
#include "functions/file/structures.h"
#include "support/function_tree.h"

namespace {

using project::functions::common::structures::FunctionMatches;
using project::functions::common::structures::FunctionProfile;
using project::functions::file::structures::FileFunction;
using testsupport::Json;

// Copies into an ordered set so the comparison does not depend on hash order.
std::set<std::string> as_set(const std::unordered_set<std::string>& s) { return {s.begin(), s.end()}; }

TEST(FunctionMatches, ReadsSetsLowerCasedAndDefaults) {
    // Per the expectations, strings are lower-cased including the non-ASCII "Ä", "PNG" and "png"
    // collapse into one entry, and the number 3 becomes an empty string instead of being dropped.
    auto m = FunctionMatches::from_json(Json::parse(R"({"extensions": ["PNG", "Jpg", "png", 3, "ÄPFEL"],
                                                        "platforms": ["MacOS", "*"], "app": {"min": "0.7"}})"));
    EXPECT_EQ(as_set(m.extensions), (std::set<std::string>{"png", "jpg", "", "äpfel"}));
    EXPECT_EQ(as_set(m.platforms), (std::set<std::string>{"macos", "*"}));
    EXPECT_EQ(m.app_min, "0.7");
    EXPECT_EQ(m.app_max, "");

    // A non-array extensions value gives an empty set, and a non-object app leaves both bounds
    // empty.
    auto not_array = FunctionMatches::from_json(Json::parse(R"({"extensions": "png", "app": "0.7"})"));
    EXPECT_TRUE(not_array.extensions.empty());
    EXPECT_EQ(not_array.app_min, "");
    EXPECT_EQ(not_array.app_max, "");

    // Each bound is read on its own: the numeric min becomes "" while the string max is kept.
    auto max_number = FunctionMatches::from_json(Json::parse(R"({"app": {"min": 1, "max": "1.0"}})"));
    EXPECT_EQ(max_number.app_min, "");
    EXPECT_EQ(max_number.app_max, "1.0");
}

TEST(FunctionMatches, ToJsonOfDefaults) {
    // None of these inputs is an object, and each yields the same defaults; the dumped keys come
    // out sorted.
    for (const Json& input : {Json::object(), Json("text"), Json(nullptr), Json::array({1})}) {
        EXPECT_EQ(FunctionMatches::from_json(input).to_json().dump(),
                  R"({"app":{"max":"","min":""},"extensions":[],"platforms":[]})")
            << input.dump();
        EXPECT_EQ(FunctionProfile::from_json(input).to_json().dump(),
                  R"({"authors":null,"summary":null,"title":null,"version":"","website":""})")
            << input.dump();
    }
}

// title, summary and authors are copied whatever their shape, while the numeric version is dropped
// to "".
TEST(FunctionProfile, CopiesAnyTitleAndKeepsOnlyTextVersions) {
    const Json input = Json::parse(R"({"title": {"en": "Count", "zh": "计数"}, "summary": ["a", 1],
                                       "authors": [{"name": "x"}], "version": 1, "website": "https://example.org"})");
    auto p = FunctionProfile::from_json(input);
    EXPECT_EQ(p.version, "");
    const Json out = p.to_json();
    EXPECT_EQ(out["title"], input["title"]);
    EXPECT_EQ(out["summary"], input["summary"]);
    EXPECT_EQ(out["authors"], input["authors"]);
    EXPECT_EQ(out["website"], "https://example.org");
}

class FileFunctionNew : public ::testing::Test {
protected:
    // The expected messages below quote 0.7.1 because new_ compares against the version set here.
    void SetUp() override { testsupport::set_app_version("0.7.1"); }
    void TearDown() override { testsupport::set_app_version("unknown"); }
};

Json definition_with(const char* patch) {
    Json d = testsupport::file_definition(Json::array({"png"}));
    // merge_patch follows JSON Merge Patch: a null value deletes the key and nested objects merge,
    // so {"matches": {"platforms": []}} replaces only platforms and keeps the base extensions.
    d.merge_patch(Json::parse(patch));
    return d;
}

TEST_F(FileFunctionNew, ChecksInOrderWithReasons) {
    struct Case {
        const char* patch;
        const char* reason;  // "" when the definition is accepted
    };
    // The rows fix the order of checks: type first (it wins even when profile is removed too),
    // then profile, then matches, then platforms, then app version; a platform mismatch is
    // reported before an unparsable "latest" min, and a too-low min before an unparsable max.
    // Platform names are lower-cased so "LINUX" passes, while the type must be exactly "file", and
    // a non-string type prints as an empty name.
    const Case cases[] = {
        {R"({"type": "File"})", "Ignore the function, type is not file: File"},
        {R"({"type": 3})", "Ignore the function, type is not file: "},
        {R"({"type": null, "profile": null})", "Ignore the function, type is not file: "},
        {R"({"profile": null})", "Not found `profile` key in config data"},
        {R"({"profile": null, "matches": null})", "Not found `profile` key in config data"},
        {R"({"matches": null})", "Not found `matches` key in config data"},
        {R"({"profile": "not an object"})", ""},
        {R"({"matches": {"platforms": []}})", "Ignore the function, not found platforms in matches"},
        {R"({"matches": {"platforms": "linux"}})", "Ignore the function, not found platforms in matches"},
        {R"({"matches": {"platforms": ["macos"]}})", "Ignore the function, not match current platform: linux"},
        {R"({"matches": {"platforms": ["LINUX"]}})", ""},
        {R"({"matches": {"platforms": ["*"]}})", ""},
        {R"({"matches": {"platforms": ["macos"], "app": {"min": "latest"}}})",
         "Ignore the function, not match current platform: linux"},
        {R"({"matches": {"app": {"min": "0.7"}}})", ""},
        {R"({"matches": {"app": {"min": "0.7.1", "max": "0.7.1"}}})", ""},
        {R"({"matches": {"app": {"min": "0.8"}}})",
         "Ignore the function, current app version is lower than min version: 0.7.1 < 0.8"},
        {R"({"matches": {"app": {"max": "0.7.0"}}})",
         "Ignore the function, current app version is higher than max version: 0.7.1 > 0.7.0"},
        {R"({"matches": {"app": {"min": "latest"}}})", "Invalid version format"},
        {R"({"matches": {"app": {"min": "0.8", "max": "latest"}}})",
         "Ignore the function, current app version is lower than min version: 0.7.1 < 0.8"},
        {R"({"matches": {"app": {"min": "", "max": "1.0"}}})", ""},
    };
    for (const auto& c : cases) {
        auto f = FileFunction::new_("file.x", definition_with(c.patch), "/w.js", "/u.js");
        if (*c.reason == '\0') {
            // error() is only read when there is no value, hence the guard inside the message.
            EXPECT_TRUE(f.has_value()) << c.patch << ": " << (f ? "" : f.error());
        } else {
            ASSERT_FALSE(f.has_value()) << c.patch;
            EXPECT_EQ(f.error(), c.reason) << c.patch;
        }
    }
}

TEST_F(FileFunctionNew, UnknownAppVersionRejectsOnlyBoundedDefinitions) {
    // With "unknown" as the current version, the definition carrying a bound fails as a format
    // error, while the unpatched one is accepted.
    testsupport::set_app_version("unknown");
    auto bounded = FileFunction::new_("file.x", definition_with(R"({"matches": {"app": {"max": "9.0"}}})"), "", "");
    ASSERT_FALSE(bounded.has_value());
    EXPECT_EQ(bounded.error(), "Invalid version format");
    EXPECT_TRUE(FileFunction::new_("file.x", definition_with("{}"), "", "").has_value());
}

TEST_F(FileFunctionNew, ToJsonCarriesEveryField) {
    Json d = definition_with(R"({"variables": [{"key": "quality", "default": 80}], "other": 1})");
    auto f = FileFunction::new_("file.count_files", d, "/f/files/count_files/worker.js", "/f/_utils/file.js");
    ASSERT_TRUE(f.has_value());
    const Json out = f->to_json();
    EXPECT_EQ(out["name"], "file.count_files");
    EXPECT_EQ(out["func_type"], "file");
    EXPECT_EQ(out["variables"], d["variables"]);
    EXPECT_EQ(out["worker_file"], "/f/files/count_files/worker.js");
    EXPECT_EQ(out["worker_utils_file"], "/f/_utils/file.js");
    EXPECT_EQ(out["matches"]["extensions"], Json::array({"png"}));
    EXPECT_EQ(out["profile"]["title"], "T");
    // The keys come out in the JSON object's sorted order, so the check also proves the unknown
    // "other" key is not carried over.
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"func_type", "matches", "name", "profile", "variables", "worker_file",
                                              "worker_utils_file"}));
    // With no variables key in the definition, to_json gives null for variables.
    auto no_vars = FileFunction::new_("file.x", definition_with("{}"), "", "");
    EXPECT_TRUE(no_vars->to_json()["variables"].is_null());
}

}  // namespace
