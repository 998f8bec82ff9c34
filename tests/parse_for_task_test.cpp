/*
 * Tests the path.parse_for_task route and the extension walk behind it, get_all_extensions and
 * get_all_ext_handle_a_path. The fixture gives each test a fresh home with a "sel" directory.
 * parse() routes a request, checks the parts every successful reply shares, and returns only its
 * content. Tests build files and links, then compare the per-path items, the lower-cased
 * extensions in file_exts together with the markers that start with '/', the multiplicity flags
 * and the matched file functions. The process-wide file function registry is cleared after each
 * test so entries added by one test do not reach the next.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "functions/file/read.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "thelib/fs/file_path_ext.h"

namespace {

using project::thelib::file_path::ExtensionSet;
using project::thelib::file_path::get_all_ext_handle_a_path;
using project::thelib::file_path::get_all_extensions;
using testsupport::Json;
using testsupport::write_file;
namespace fs = std::filesystem;

// Both overloads turn a set or a JSON array of strings into a std::set, so comparisons ignore
// order and duplicates.
std::set<std::string> sorted(const ExtensionSet& s) { return {s.begin(), s.end()}; }
std::set<std::string> sorted(const Json& array) {
    std::set<std::string> out;
    for (const auto& e : array) out.insert(e.get<std::string>());
    return out;
}

class ParseForTask : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        root = home() / "sel";
        fs::create_directories(root);
    }
    void TearDown() override {
        // FILE_FUNCTIONS is shared, locked state; MatchingFunctionsArePlaced adds entries to it,
        // and clearing it here keeps them out of later tests.
        project::functions::file::read::FILE_FUNCTIONS().lock()->clear();
        FreshHome::TearDown();
    }
    // A failed route records the failure and returns a null Json; a successful one must have
    // status "ok", an empty message and no output paths.
    Json parse(const Json& paths) {
        auto r = project::commands::command_router::route("path.parse_for_task", Json{{"input_paths", paths}});
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        if (!r) return Json();
        EXPECT_EQ(r->status, "ok");
        EXPECT_EQ(r->message, "");
        EXPECT_TRUE(r->output_paths.empty());
        return r->content;
    }
    std::string p(const std::string& rel) const { return (root / rel).string(); }
    fs::path root;
};

TEST_F(ParseForTask, MissingInputPaths) {
    // None of these has an array under "input_paths": the key is missing, misspelled, a string, an
    // object or null, or the params are null or an array. Each gets the same error.
    for (const Json& params : {Json::object(), Json{{"input_paths", "a"}}, Json{{"input_paths", Json::object()}},
                               Json{{"input_paths", nullptr}}, Json{{"input_path", Json::array()}}, Json(nullptr),
                               Json::array()}) {
        auto r = project::commands::command_router::route("path.parse_for_task", params);
        ASSERT_FALSE(r.has_value()) << params.dump();
        EXPECT_EQ(r.error(), "Missing input_paths");
    }
}

TEST_F(ParseForTask, EmptySelection) {
    EXPECT_EQ(parse(Json::array()).dump(),
              R"({"file_exts":[],"file_functions":{"items":{},"names":[]},"is_multiple_dirs":false,)"
              R"("is_multiple_files":false,"paths":[]})");
}

TEST_F(ParseForTask, OneFileItemAndExtensions) {
    write_file(root / "Photo.JPG", "x");
    const Json c = parse(Json::array({p("Photo.JPG")}));
    ASSERT_EQ(c["paths"].size(), 1u);
    // The item keeps the extension's case ("JPG") while file_exts holds it lower-cased; rel_full
    // swaps the home prefix for "~".
    const Json expected = {{"full", p("Photo.JPG")}, {"rel_full", "~/sel/Photo.JPG"}, {"dir", root.string()},
                           {"stem", "Photo"},         {"ext", "JPG"},                 {"is_dir", false},
                           {"is_file", true},         {"is_exist", true}};
    EXPECT_EQ(c["paths"][0].dump(), expected.dump());
    EXPECT_EQ(sorted(c["file_exts"]), (std::set<std::string>{"jpg", "/file"}));
    EXPECT_FALSE(c["is_multiple_files"]);
}

TEST_F(ParseForTask, DirectoryWithFiles) {
    // The directory "pics.old" gets stem "pics" and no ext. The extensions inside merge after
    // lower-casing ("PNG" and "png" give one "png"), and two or more files inside give "/files".
    for (const char* name : {"a.PNG", "b.png", "c.txt"}) write_file(root / "pics.old" / name, "x");
    const Json c = parse(Json::array({p("pics.old")}));
    const Json& item = c["paths"][0];
    EXPECT_EQ(item["ext"], "");
    EXPECT_EQ(item["stem"], "pics");
    EXPECT_TRUE(item["is_dir"]);
    EXPECT_FALSE(item["is_file"]);
    EXPECT_EQ(sorted(c["file_exts"]), (std::set<std::string>{"png", "txt", "/dir", "/files"}));
    EXPECT_TRUE(c["is_multiple_files"]);
    EXPECT_FALSE(c["is_multiple_dirs"]);
}

TEST_F(ParseForTask, MarkersOfTheSelectionShape) {
    write_file(root / "a.txt", "x");
    write_file(root / "b.md", "x");
    fs::create_directories(root / "outer" / "inner");
    fs::create_directories(root / "empty");
    struct Case {
        std::vector<std::string> paths;
        std::set<std::string> exts;
        bool multiple_files, multiple_dirs;
    };
    // In these cases "/paths" appears for two or more distinct selected paths, and the same path
    // given twice counts once. "outer" holds a directory, which gives "/dirs" and
    // is_multiple_dirs. An empty directory gives "/dir", and a missing file gives no entries at
    // all.
    const Case cases[] = {
        {{"a.txt", "b.md"}, {"txt", "md", "/paths", "/files"}, true, false},
        {{"outer"}, {"/dirs"}, false, true},
        {{"empty"}, {"/dir"}, false, false},
        {{"a.txt", "a.txt"}, {"txt", "/file"}, false, false},
        {{"a.txt", "empty"}, {"txt", "/paths", "/file", "/dir"}, false, false},
        {{"missing.png"}, {}, false, false},
    };
    for (const auto& cs : cases) {
        Json paths = Json::array();
        for (const auto& rel : cs.paths) paths.push_back(p(rel));
        const Json c = parse(paths);
        EXPECT_EQ(sorted(c["file_exts"]), cs.exts) << paths.dump();
        EXPECT_EQ(c["is_multiple_files"], cs.multiple_files) << paths.dump();
        EXPECT_EQ(c["is_multiple_dirs"], cs.multiple_dirs) << paths.dump();
    }
}

TEST_F(ParseForTask, NonTextAndMissingPathsGiveItemsWithFalseFlags) {
    write_file(root / "a.txt", "x");
    // The number 5 still yields an item, with empty strings and false flags. The missing path is
    // split for its ext "PNG" but is not marked as existing.
    const Json c = parse(Json::array({5, p("a.txt"), p("gone/photo.PNG")}));
    ASSERT_EQ(c["paths"].size(), 3u);
    EXPECT_EQ(c["paths"][0].dump(), R"({"dir":"","ext":"","full":"","is_dir":false,"is_exist":false,)"
                                     R"("is_file":false,"rel_full":"","stem":""})");
    const Json& gone = c["paths"][2];
    EXPECT_EQ(gone["ext"], "PNG");
    EXPECT_FALSE(gone["is_exist"]);
    EXPECT_FALSE(gone["is_file"]);
    EXPECT_EQ(sorted(c["file_exts"]), (std::set<std::string>{"txt", "/paths", "/file"}));
}

TEST_F(ParseForTask, ItemsSortedByFullPath) {
    // Four inputs give three items: the repeated "/a/z" is dropped and the rest come back ordered
    // by full path.
    const Json c = parse(Json::array({"/b", "/a/z", "/a", "/a/z"}));
    std::vector<std::string> order;
    for (const auto& item : c["paths"]) order.push_back(item["full"]);
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/a/z", "/b"}));
}

TEST_F(ParseForTask, RelativeToHome) {
    const std::string h = home().string();
    // The home directory itself becomes "~", and a path outside home is left as it is.
    const Json c = parse(Json::array({h + "/a.txt", h, "/elsewhere/x"}));
    std::map<std::string, std::string> rel;
    for (const auto& item : c["paths"]) rel[item["full"]] = item["rel_full"];
    EXPECT_EQ(rel[h + "/a.txt"], "~/a.txt");
    EXPECT_EQ(rel[h], "~");
    EXPECT_EQ(rel["/elsewhere/x"], "/elsewhere/x");
}

TEST_F(ParseForTask, MatchingFunctionsArePlaced) {
    {
        auto guard = project::functions::file::read::FILE_FUNCTIONS().lock();
        // png_only matches only "png", any_dir matches anything together with "/dir", and no_dirs
        // excludes "/dir" with "!". The selected directory holding x.png therefore matches the
        // first two, listed by name.
        for (const auto& [name, exts] : std::vector<std::pair<std::string, std::unordered_set<std::string>>>{
                 {"file.png_only", {"png"}}, {"file.any_dir", {"*", "/dir"}}, {"file.no_dirs", {"*", "!/dir"}}}) {
            project::functions::file::structures::FileFunction f;
            f.name = name;
            f.matches.extensions = exts;
            guard->emplace(name, f);
        }
    }
    write_file(root / "d" / "x.png", "x");
    const Json c = parse(Json::array({p("d")}));
    EXPECT_EQ(c["file_functions"]["names"], Json::array({"file.any_dir", "file.png_only"}));
    EXPECT_EQ(c["file_functions"]["items"]["file.png_only"]["name"], "file.png_only");
}

TEST_F(ParseForTask, ExtensionWalkCountsFilesWithoutExtensions) {
    // All five files are counted, but the dotfile, the trailing dot and the dotless name give no
    // extension. "ÄBC" is lower-cased and "Tar.GZ" yields only "gz".
    for (const char* name : {".bashrc", "name.", "plain", "x.ÄBC", "y.Tar.GZ"}) write_file(root / "w" / name, "x");
    std::uint32_t counter = 0;
    ExtensionSet set;
    ASSERT_TRUE(get_all_ext_handle_a_path(p("w"), counter, set).has_value());
    EXPECT_EQ(counter, 5u);
    EXPECT_EQ(sorted(set), (std::set<std::string>{"äbc", "gz"}));
}

TEST_F(ParseForTask, AtMostOneHundredExtensions) {
    // This makes 150 distinct extensions, "0x" to "149x". Only 100 are kept, and with the two
    // markers the array holds 102.
    for (int i = 0; i < 150; ++i) write_file(root / "many" / ("f." + std::to_string(i) + "x"), "x");
    const Json c = parse(Json::array({p("many")}));
    std::size_t plain = 0;
    for (const auto& e : c["file_exts"]) plain += e.get<std::string>().starts_with('/') ? 0 : 1;
    EXPECT_EQ(plain, 100u);
    EXPECT_EQ(c["file_exts"].size(), 102u);  // with "/dir" and "/files"
}

TEST_F(ParseForTask, FileLimitIsTestedBetweenSelectedPaths) {
    auto fill = [&](const std::string& dir, int n) {
        for (int i = 0; i < n; ++i) write_file(root / dir / ("f" + std::to_string(i) + "." + dir), "");
    };
    // 600 files in the first walked directory: no other one is walked.
    for (const char* d : {"aa", "bb", "cc"}) fill(d, 600);
    // Limit 500: the 600 files of "aa" pass it, so "bb" and "cc" add nothing. That leaves "aa"
    // plus the three markers.
    ExtensionSet big = get_all_extensions({p("aa"), p("bb"), p("cc")}, 500);
    EXPECT_EQ(big.size(), 4u) << testing::PrintToString(sorted(big));  // one extension, "/paths", "/dirs", "/files"
    EXPECT_TRUE(big.contains("/paths") && big.contains("/dirs") && big.contains("/files"));

    // 300 files each: the second path reaches the limit, the third is not walked.
    for (const char* d : {"dd", "ee", "ff"}) fill(d, 300);
    // "dd" brings 300 files and "ee" reaches 600, so "ff" is never walked. The set holds "dd",
    // "ee" and the three markers.
    ExtensionSet small = get_all_extensions({p("dd"), p("ee"), p("ff")}, 500);
    EXPECT_EQ(small.size(), 5u) << testing::PrintToString(sorted(small));
}

TEST_F(ParseForTask, LinkCyclesEnd) {
    write_file(root / "loop" / "a.txt", "x");
    write_file(root / "loop" / "sub" / "b.md", "x");
    // "back" points from inside sub to loop, and "self" is a relative link to loop itself. Each
    // real file is still counted only once, giving a counter of 2.
    fs::create_directory_symlink(root / "loop", root / "loop" / "sub" / "back");
    fs::create_directory_symlink(".", root / "loop" / "self");
    std::uint32_t counter = 0;
    ExtensionSet set;
    ASSERT_TRUE(get_all_ext_handle_a_path(p("loop"), counter, set).has_value());
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(sorted(set), (std::set<std::string>{"txt", "md"}));
    // A walk that starts at a link still finds both files and marks the selection as holding
    // directories and files.
    const Json c = parse(Json::array({p("loop/sub/back")}));
    EXPECT_EQ(sorted(c["file_exts"]), (std::set<std::string>{"txt", "md", "/dirs", "/files"}));

    // Too few files for the count to stop early: only the cycle check ends it.
    fs::create_directories(root / "alone");
    fs::create_directory_symlink("../alone", root / "alone" / "again");
    const Json alone = parse(Json::array({p("alone")}));
    EXPECT_EQ(sorted(alone["file_exts"]), (std::set<std::string>{"/dirs"}));
    EXPECT_FALSE(alone["is_multiple_files"]);
}

TEST_F(ParseForTask, LinksAreFollowedAndDanglingOnesIgnored) {
    write_file(root / "target" / "t.svg", "x");
    fs::create_directories(root / "links");
    fs::create_directory_symlink(root / "target", root / "links" / "to_dir");
    // A link to a file is named by its own extension, "lnk", not by its target's. The directory
    // link is followed to t.svg, and the dangling link adds neither a count nor an extension.
    fs::create_symlink(root / "target" / "t.svg", root / "links" / "to_file.lnk");
    fs::create_symlink(root / "nowhere.bin", root / "links" / "dangling.bin");
    std::uint32_t counter = 0;
    ExtensionSet set;
    ASSERT_TRUE(get_all_ext_handle_a_path(p("links"), counter, set).has_value());
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(sorted(set), (std::set<std::string>{"svg", "lnk"}));
}

TEST_F(ParseForTask, NamesThatAreNotUtf8AreSkippedByTheWalkButCounted) {
    // The name's extension is not recorded, but the file still yields "/file".
    write_file(root / "raw" / "\xff\xfe.bad", "x");
    const Json c = parse(Json::array({p("raw")}));
    EXPECT_EQ(sorted(c["file_exts"]), (std::set<std::string>{"/dir", "/file"}));
}

// Unreadable directories cannot be made for root, so the walk is made to run
// out of file descriptors part-way down a deep chain.
TEST_F(ParseForTask, ListingFailureEndsOnlyThatSelectedPath) {
    fs::path deep = root / "chain";
    for (int i = 0; i < 12; ++i) deep /= "level";
    write_file(deep / "bottom.deep", "x");
    write_file(root / "other" / "side.ok", "x");

    // The soft descriptor limit is set 4 above the number now open, counted from /proc/self/fd, so
    // the walk cannot hold open all 12 levels of the chain.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::size_t open_fds = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_fds;
    rlimit tight = saved;
    tight.rlim_cur = open_fds + 4;

    std::uint32_t counter = 0;
    // The set starts non-empty; after the failed walk it must still hold only "seen".
    ExtensionSet kept{"seen"};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto walked = get_all_ext_handle_a_path(p("chain"), counter, kept);
    // The same failure inside get_all_extensions ends only the "chain" path: "other" is still
    // walked, so "ok" appears and "deep" does not.
    ExtensionSet both = get_all_extensions({p("chain"), p("other")}, 500);
    // The limit is restored before any ASSERT, because a failing ASSERT returns at once and would
    // leave the process short of descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error(), "Too many open files (os error 24)");
    EXPECT_EQ(sorted(kept), std::set<std::string>{"seen"});
    EXPECT_TRUE(both.contains("ok"));
    EXPECT_FALSE(both.contains("deep"));
}

TEST_F(ParseForTask, LogsTheWalkAtDebugLevel) {
    testsupport::LogCapture log;
    // The logged path keeps its quotes escaped inside braces, followed by the default walk limit
    // of 500.
    parse(Json::array({"/x/\"q\""}));
    EXPECT_TRUE(log.has(R"(DEBUG project::thelib::file_path: get_all_extensions for paths: {"/x/\"q\""}. limit_walk_file: 500)"))
        << log.dump();
}

}  // namespace
