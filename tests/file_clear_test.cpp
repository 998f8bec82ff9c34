/*
 * Exercises the files.clear command, which walks the given paths and removes every file whose name
 * or joined path matches an include pattern. It answers the count as both message and content.
 * ClearFiles builds a small tree under a fresh home. The parameterised cases compare the tree
 * before and after against the set each case should remove, and require that folders stay. The
 * remaining tests cover Unicode classes, links, how paths are joined, deep trees and a pattern
 * that runs away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "commands/command_router.h"
#include "support/test_env.h"

namespace {

using project::commands::command_router::route;
using testsupport::fs::path;
using Json = project::thelib::json::Json;
namespace fs = std::filesystem;

// Every file and link under the root, relative to it.
std::set<std::string> listing(const path& root) {
    // Folders are left out, so the listing changes only when files or links go. A link to a folder
    // is kept because it is a symlink, and the iterator does not descend through such links.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.insert(fs::relative(it->path(), root).string());
    return out;
}

// d/a.log, d/b.txt, d/catalog.txt, d/sub/c.log, d/cache/x.bin, d/sub/cache/y.txt
class ClearFiles : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        d = home() / "d";
        for (const char* f : {"a.log", "b.txt", "catalog.txt", "sub/c.log", "cache/x.bin", "sub/cache/y.txt"})
            testsupport::write_file(d / f, "x");
    }
    std::string ds() const { return d.string(); }
    path d;
};

// params takes the tree's path as text, so each case can be written before the fixture exists.
struct Case {
    std::string name;
    std::function<Json(const std::string& d)> params;
    std::string reply;               // the count, or the error text
    std::set<std::string> removed;   // relative to d
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ClearCases : public ClearFiles, public ::testing::WithParamInterface<Case> {};

TEST_P(ClearCases, RemovesWhatMatches) {
    const Case& c = GetParam();
    auto before = listing(d);
    auto r = route("files.clear", c.params(ds()));
    // On success the message is the count as text and the content is the same number. A failing
    // case lists nothing as removed, so a refusal must leave the tree untouched.
    if (r) {
        EXPECT_EQ(r->message, c.reply);
        EXPECT_EQ(r->content, Json(std::stoull(c.reply)));
        EXPECT_TRUE(r->output_paths.empty());
    } else {
        EXPECT_EQ(r.error(), c.reply);
    }
    std::set<std::string> expected;
    std::set_difference(before.begin(), before.end(), c.removed.begin(), c.removed.end(),
                        std::inserter(expected, expected.begin()));
    EXPECT_EQ(listing(d), expected);
    // sub/cache is emptied in the path-pattern case yet must remain, since clear removes files,
    // not folders.
    EXPECT_TRUE(fs::is_directory(d / "sub/cache"));
}

// Builds an includes object holding only name_patterns.
Json names(std::initializer_list<Json> patterns) {
    Json list = Json::array();
    for (const auto& p : patterns) list.push_back(p);
    return {{"name_patterns", list}};
}

// Nothing is removed without includes, with empty lists, or when includes is not an object. An
// unanchored log also hits catalog.txt, while /cache/ matches only files under a folder of that
// name. paths is used when input_paths is empty, yet a null input_paths is an error and a null
// input_dir just matches nothing. A bad pattern fails the request before any file goes, even
// beside x, which would match x.bin.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearCases,
    ::testing::Values(
        Case{"no_includes", [](auto d) { return Json{{"input_paths", {d}}}; }, "0", {}},
        Case{"empty_lists",
             [](auto d) { return Json{{"input_paths", {d}}, {"includes", {{"name_patterns", Json::array()}}}}; }, "0", {}},
        Case{"includes_not_object", [](auto d) { return Json{{"input_paths", {d}}, {"includes", {"\\.log$"}}}; }, "0", {}},
        Case{"anchored_name", [](auto d) { return Json{{"input_paths", {d}}, {"includes", names({"\\.log$"})}}; }, "2",
             {"a.log", "sub/c.log"}},
        Case{"unanchored_name", [](auto d) { return Json{{"input_paths", {d}}, {"includes", names({"log"})}}; }, "3",
             {"a.log", "sub/c.log", "catalog.txt"}},
        Case{"path_pattern",
             [](auto d) { return Json{{"input_paths", {d}}, {"includes", {{"path_patterns", {"/cache/"}}}}}; }, "2",
             {"cache/x.bin", "sub/cache/y.txt"}},
        Case{"paths_after_empty_input_paths",
             [](auto d) { return Json{{"input_paths", Json::array()}, {"paths", {d}}, {"includes", names({"^b"})}}; },
             "1", {"b.txt"}},
        Case{"input_dir", [](auto d) { return Json{{"input_dir", d}, {"includes", names({"^b"})}}; }, "1", {"b.txt"}},
        Case{"input_dir_null", [](auto) { return Json{{"input_dir", nullptr}, {"includes", names({"."})}}; }, "0", {}},
        Case{"input_file",
             [](auto d) { return Json{{"input_file", d + "/b.txt"}, {"includes", names({"txt"})}}; }, "1", {"b.txt"}},
        Case{"non_text_and_missing_paths",
             [](auto d) {
                 // The number, the empty text and the missing path are skipped. Only d/sub is
                 // walked, so the top-level a.log stays.
                 return Json{{"input_paths", {5, "", d + "/nope", d + "/sub"}}, {"includes", names({"\\.log$"})}};
             },
             "1", {"sub/c.log"}},
        Case{"input_paths_null",
             [](auto d) { return Json{{"input_paths", nullptr}, {"paths", {d}}, {"includes", names({"."})}}; },
             "input_paths must be an array", {}},
        Case{"paths_not_array", [](auto d) { return Json{{"paths", d}, {"includes", names({"."})}}; },
             "paths must be an array", {}},
        Case{"no_paths", [](auto) { return Json{{"includes", names({"."})}}; }, "Missing parameter `input_paths`", {}},
        Case{"empty_pattern", [](auto d) { return Json{{"input_paths", {d}}, {"includes", names({"", "x"})}}; },
             "Invalid include name patterns:String(\"\")", {}},
        Case{"pattern_not_text", [](auto d) { return Json{{"input_paths", {d}}, {"includes", names({".", 5})}}; },
             "Invalid include name patterns:Number(5)", {}},
        Case{"pattern_does_not_compile",
             [](auto d) { return Json{{"input_paths", {d}}, {"includes", names({"("})}}; },
             "Invalid include name patterns:String(\"(\"),error:missing closing parenthesis at offset 1", {}},
        Case{"bad_path_pattern_after_good_names",
             [](auto d) {
                 // The name patterns compile, yet the unsupported look-ahead in the path pattern
                 // still fails the whole request.
                 return Json{{"input_paths", {d}},
                             {"includes", {{"name_patterns", {"."}}, {"path_patterns", {"a(?=b)"}}}}};
             },
             "Invalid include path patterns:String(\"a(?=b)\"),error:look-around is not supported", {}}));

TEST_F(ClearFiles, UnicodeNamesMatchUnicodeClasses) {
    testsupport::write_file(d / "Ärger.md", "x");
    testsupport::write_file(d / "naïve.md", "x");
    // \w has to match Ä and ï for both names to count.
    auto r = route("files.clear", {{"input_paths", {ds()}}, {"includes", names({"^\\w+\\.md$"})}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "2");
    EXPECT_FALSE(fs::exists(d / "Ärger.md"));
    EXPECT_FALSE(fs::exists(d / "naïve.md"));
}

TEST_F(ClearFiles, LinksAreRemovedNeverTheirTargets) {
    path outside = home() / "outside";
    testsupport::write_file(outside / "keep.log", "x");
    testsupport::write_file(outside / "target.log", "x");
    fs::create_symlink(outside / "target.log", d / "link.log");  // link to a file
    fs::create_directories(d / "deep");
    fs::create_directory_symlink(outside, d / "deep/dirlink");  // link to a directory: not walked
    fs::create_directory_symlink(d, d / "sub/loop");            // link back up: not walked either
    fs::create_symlink(d / "gone", d / "dangling.log");

    // Only links a pattern matches go, and they go as links. deep/dirlink matches ^dirlink$ and is
    // removed without being entered. sub/loop is neither walked nor matched. The dangling link is
    // kept even though its name ends in .log.
    auto r = route("files.clear",
                   {{"input_paths", {ds()}}, {"includes", {{"name_patterns", {"\\.log$", "^dirlink$"}}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "4");  // a.log, sub/c.log, link.log, deep/dirlink
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "link.log")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "deep/dirlink")));
    EXPECT_TRUE(fs::exists(outside / "target.log"));
    EXPECT_TRUE(fs::exists(outside / "keep.log"));
    EXPECT_TRUE(fs::is_symlink(d / "sub/loop"));
    EXPECT_TRUE(fs::is_symlink(d / "dangling.log"));  // no metadata behind it: skipped
}

TEST_F(ClearFiles, ListedLinkToDirectoryIsWalked) {
    // A link given as an input path is followed into its folder, while the link itself stays.
    fs::create_directory_symlink(d / "sub", home() / "sublink");
    auto r = route("files.clear", {{"input_paths", {(home() / "sublink").string()}}, {"includes", names({"log"})}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "1");
    EXPECT_FALSE(fs::exists(d / "sub/c.log"));
    EXPECT_TRUE(fs::is_symlink(home() / "sublink"));
}

TEST_F(ClearFiles, PathPatternsSeeTheJoinedPath) {
    auto r = route("files.clear", {{"paths", {ds() + "/"}}, {"includes", {{"path_patterns", {"d//b\\.txt$"}}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "0");  // joined as d/b.txt, a single separator
    r = route("files.clear", {{"paths", {ds() + "/"}}, {"includes", {{"path_patterns", {"d/b\\.txt$"}}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "1");
}

TEST_F(ClearFiles, DeepTreesAreWalkedToTheBottom) {
    path p = d / "deep";
    // With 400 nested folders, the walk must reach the bottom file and still leave every folder.
    for (int i = 0; i < 400; ++i) p /= "n";
    testsupport::write_file(p / "bottom.tmp", "x");
    auto r = route("files.clear", {{"input_paths", {ds()}}, {"includes", names({"\\.tmp$"})}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, "1");
    EXPECT_FALSE(fs::exists(p / "bottom.tmp"));
    EXPECT_TRUE(fs::is_directory(p));
}

TEST_F(ClearFiles, RunawayPatternFailsTheRequest) {
    // Forty a's then a b make ^(a+)+$ backtrack without end. The engine's match limit turns this
    // into an error for the whole request.
    testsupport::write_file(d / (std::string(40, 'a') + "b"), "x");
    auto r = route("files.clear", {{"input_paths", {ds()}}, {"includes", names({"^(a+)+$"})}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "pattern error: match limit exceeded");
}

}  // namespace
