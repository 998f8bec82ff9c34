// Path components, free names, temporary paths, home-relative forms, sub-directories and selection counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "test_env.h"
#include "thelib/fs/file_path.h"

using namespace project::thelib::file_path;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

TEST(SplitFilePath, Components) {
    struct Case {
        const char *path, *dir, *stem, *ext;
    };
    // Only the last dot splits off the extension, and a leading dot belongs to the stem
    // (".bashrc", ".b"). Trailing slashes and "." components are dropped, ".." yields an empty
    // stem, and repeated slashes stay in dir.
    const Case cases[] = {
        {"/a/b/photo.JPG", "/a/b", "photo", "JPG"},
        {"photo.tar.gz", "", "photo.tar", "gz"},
        {"/a/.bashrc", "/a", ".bashrc", ""},
        {"/a/name.", "/a", "name", ""},
        {"/a/b/", "/a", "b", ""},
        {"/photo.png", "/", "photo", "png"},
        {"/a/..", "/a", "", ""},
        {"/", "", "", ""},
        {"", "", "", ""},
        {"/a//b///c.txt", "/a//b", "c", "txt"},
        {"/a/./b/./", "/a", "b", ""},
        {"./x.md", ".", "x", "md"},
        {"a/.b.c", "a", ".b", "c"},
        {"/a/\xE5\x9B\xBE\xE7\x89\x87.PNG", "/a", "\xE5\x9B\xBE\xE7\x89\x87", "PNG"},
    };
    for (const auto& c : cases) {
        auto s = split_file_path(c.path);
        EXPECT_EQ(s.dir, c.dir) << c.path;
        EXPECT_EQ(s.stem, c.stem) << c.path;
        EXPECT_EQ(s.ext, c.ext) << c.path;
    }
}

TEST(UniqueFilePath, NumbersUntilFree) {
    TempDir d;
    const std::string base = d.str();
    // A free name comes back unchanged.
    EXPECT_EQ(*get_unique_filepath(base + "/a.png"), base + "/a.png");
    write_file(d / "a.png", "x");
    write_file(d / "a-1.png", "x");
    // a.png and a-1.png are taken, so the counter goes on to 2 and puts "-2" before the extension.
    EXPECT_EQ(*get_unique_filepath(base + "/a.png"), base + "/a-2.png");
    // The third argument replaces the extension; "a.jpg" is free, so no number is added.
    EXPECT_EQ(*get_unique_filepath(base + "/a.png", std::nullopt, "jpg"), base + "/a.jpg");
    // A name without an extension still gets a trailing dot, and the number goes before it.
    EXPECT_EQ(*get_unique_filepath(base + "/notes"), base + "/notes.");
    write_file(d / "notes.", "x");
    EXPECT_EQ(*get_unique_filepath(base + "/notes"), base + "/notes-1.");
    // a dangling link counts as free
    fs::create_symlink(d / "missing", d / "b.txt");
    EXPECT_EQ(*get_unique_filepath(base + "/b.txt"), base + "/b.txt");
    // The second argument replaces the stem; an empty extension still leaves the dot.
    EXPECT_EQ(*get_unique_filepath("c.txt", "z", ""), "z.");
}

TEST(TempFilePath, CreatesTheDirectoryOnly) {
    TempDir d;
    const std::string dir = (d / "x" / "y").string();
    auto p = new_temp_file_path(dir, "tmp");
    ASSERT_TRUE(p) << p.error();
    const std::string name = fs::path(*p).filename().string();
    // 40 characters: a 36-character version-4 UUID plus ".tmp".
    EXPECT_EQ(name.size(), 40u);
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.tmp")))
        << name;
    EXPECT_TRUE(fs::is_directory(dir));
    // Only the directory is made; the returned path is left for the caller to create.
    EXPECT_FALSE(fs::exists(*p));
    // An empty extension still ends the name with a dot.
    EXPECT_TRUE(new_temp_file_path(dir, "")->ends_with("."));
    write_file(d / "file", "x");
    // Fails when a component of the directory path is a regular file.
    EXPECT_FALSE(new_temp_file_path((d / "file" / "sub").string(), "tmp"));
}

TEST(MakeParentDirs, Cases) {
    TempDir d;
    // A bare name has no directory part, so there is nothing to create and the call succeeds.
    EXPECT_TRUE(make_parent_dirs("bare.txt"));
    auto root = make_parent_dirs("/");
    ASSERT_FALSE(root);
    // "/" has no parent, so the call fails with this message.
    EXPECT_EQ(root.error(), "Failed to get parent dir");
    EXPECT_TRUE(make_parent_dirs((d / "a" / "b" / "c.txt").string()));
    EXPECT_TRUE(fs::is_directory(d / "a" / "b"));
    // Only the directories are made, never the file.
    EXPECT_FALSE(fs::exists(d / "a" / "b" / "c.txt"));
}

class HomePaths : public testsupport::FreshHome {};

TEST_F(HomePaths, RelativeAndAbsolute) {
    setenv("HOME", "/Users/ann", 1);
    // Home is swapped for "~" by plain text match: a longer directory that merely starts with the
    // home text still gets "~", and an occurrence in the middle is replaced as well.
    const std::pair<const char*, const char*> relative[] = {
        {"/Users/ann/Documents/a.txt", "~/Documents/a.txt"},
        {"/Users/ann", "~"},
        {"/Users/anna/x", "~a/x"},
        {"/Users/ann/b/Users/ann/c", "~/b~/c"},
        {"/tmp/x", "/tmp/x"},
    };
    for (auto [in, out] : relative) EXPECT_EQ(get_relative_path_with_home_dir(in), out) << in;
    // Expansion needs a leading "~/", and later "~" occurrences are replaced too; a bare "~",
    // "~name" and a "~" in the middle stay as they are.
    const std::pair<const char*, const char*> absolute[] = {
        {"~/a/b", "/Users/ann/a/b"}, {"~/a~/b", "/Users/ann/a/Users/ann/b"}, {"~", "~"},
        {"~bob/x", "~bob/x"},        {"x/~/y", "x/~/y"},                    {"", ""},
    };
    for (auto [in, out] : absolute) EXPECT_EQ(get_absolute_path_with_home_dir(in), out) << in;
}

TEST(SubDirnames, ListsDirectoriesAndLinksToThem) {
    TempDir d;
    fs::create_directories(d / "dir" / "sub");
    fs::create_directories(d / "dir" / ".hidden");
    write_file(d / "dir" / "file.txt", "x");
    fs::create_directory_symlink(d / "dir" / "sub", d / "dir" / "link");
    auto names = get_sub_dirnames((d / "dir").string());
    // The order of the listing is not fixed, so it is sorted before comparing.
    std::sort(names.begin(), names.end());
    // Hidden directories and links to directories count; regular files do not.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "link", "sub"}));
    // A file or a missing path gives an empty list rather than an error.
    EXPECT_TRUE(get_sub_dirnames((d / "dir" / "file.txt").string()).empty());
    EXPECT_TRUE(get_sub_dirnames((d / "none").string()).empty());
}

TEST(CountForBulk, StopsEarlyAndSurvivesCycles) {
    TempDir d;
    write_file(d / "one.txt", "x");
    fs::create_directories(d / "empty");
    fs::create_directories(d / "three");
    for (auto n : {"a", "b", "c"}) write_file(d / "three" / n, "x");
    fs::create_directories(d / "nested" / "inner");
    fs::create_directories(d / "cycle" / "in");
    fs::create_directory_symlink(d / "cycle", d / "cycle" / "in" / "back");

    auto one = count_files_and_dirs_to_check_bulk({(d / "one.txt").string()});
    EXPECT_EQ(one.files, 1u);
    EXPECT_EQ(one.dirs, 0u);
    auto empty = count_files_and_dirs_to_check_bulk({(d / "empty").string()});
    EXPECT_EQ(empty.files, 0u);
    EXPECT_EQ(empty.dirs, 1u);
    auto three = count_files_and_dirs_to_check_bulk({(d / "three").string()});
    // The walk may stop early, so only a lower bound on files is checked.
    EXPECT_GE(three.files, 2u);
    EXPECT_EQ(three.dirs, 1u);
    auto nested = count_files_and_dirs_to_check_bulk({(d / "nested").string()});
    EXPECT_GE(nested.dirs, 2u);
    auto missing = count_files_and_dirs_to_check_bulk({(d / "none").string()});
    EXPECT_EQ(missing.files + missing.dirs, 0u);
    // A link back to a directory the walk is inside is not entered again.
    auto cycle = count_files_and_dirs_to_check_bulk({(d / "cycle").string()});
    EXPECT_EQ(cycle.files, 0u);
    // Three directories: cycle, in, and the link back, which is counted but not walked into, so
    // the count ends.
    EXPECT_EQ(cycle.dirs, 3u);
}
