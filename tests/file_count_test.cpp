/*
 * Tests the file.count_files command by calling route with an input_paths array and comparing the
 * JSON it returns. Each case builds a small tree under a fresh home directory. The reply maps each
 * input path to a counter object, showing the home prefix as a tilde, and adds a "total" key that
 * sums every counter. The fixture's count helper checks the reply's status and message first, so
 * the cases only compare counters. The cases cover empty input, duplicates and non-string entries,
 * hidden and Unicode names, error replies, symlinks, and a deep tree under a low descriptor limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "commands/command_router.h"
#include "support/test_env.h"

namespace {

using project::commands::command_router::route;
using Json = project::thelib::json::Json;
namespace fs = std::filesystem;

// Builds an expected counter object. file_type_quantity is the number of keys in quantities, so
// pass one entry per distinct extension. Extensions keep their case, and a file with no extension
// is keyed by "".
Json counter(std::uint64_t dirs, std::uint64_t files, Json quantities, Json sizes, std::uint64_t sum) {
    return {{"dir_quantity", dirs},
            {"file_quantity", files},
            {"file_quantity_of_types", quantities},
            {"file_size_of_types", sizes},
            {"file_size_sum", sum},
            {"file_type_quantity", quantities.size()}};
}

// d/x.txt (3 bytes), d/y.TXT (4), d/z (5), d/empty/
class CountFiles : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        d = home() / "d";
        testsupport::write_file(d / "x.txt", "abc");
        testsupport::write_file(d / "y.TXT", "abcd");
        testsupport::write_file(d / "z", "abcde");
        fs::create_directories(d / "empty");
    }
    project::Result<Json> count(const Json& paths) {
        auto r = route("file.count_files", {{"input_paths", paths}});
        if (!r) return project::fail(r.error());
        EXPECT_EQ(r->status, "ok");
        EXPECT_EQ(r->message, "");
        return r->content;
    }
    fs::path d;
    // Worked: 3 + 4 + 5 = 12 bytes over 3 files; dir_quantity is 2 because both d itself and
    // d/empty are counted.
    const Json d_counts = counter(2, 3, {{"", 1}, {"TXT", 1}, {"txt", 1}}, {{"", 5}, {"TXT", 4}, {"txt", 3}}, 12);
};

TEST_F(CountFiles, EmptyListGivesOnlyTheTotal) {
    auto c = count(Json::array());
    ASSERT_TRUE(c) << c.error();
    // With no paths, only "total" is present, and every value in it is zero.
    EXPECT_EQ(*c, Json({{"total", counter(0, 0, Json::object(), Json::object(), 0)}}));
}

TEST_F(CountFiles, OneFileUnderHomeIsNamedWithATilde) {
    testsupport::write_file(home() / "a.PNG", "0123456789");
    auto c = count({(home() / "a.PNG").string()});
    ASSERT_TRUE(c) << c.error();
    const Json one = counter(0, 1, {{"PNG", 1}}, {{"PNG", 10}}, 10);
    EXPECT_EQ(*c, Json({{"~/a.PNG", one}, {"total", one}}));
    // Comparing the dump pins the serialized text: keys in alphabetical order and compact
    // separators, which a Json equality check would not catch.
    EXPECT_EQ(c->at("total").dump(),
              R"({"dir_quantity":0,"file_quantity":1,"file_quantity_of_types":{"PNG":1},)"
              R"("file_size_of_types":{"PNG":10},"file_size_sum":10,"file_type_quantity":1})");
}

TEST_F(CountFiles, DirectoryListedTwiceCountsTwiceInTheTotal) {
    // The entries 5, nullptr and "" are skipped without error and add no key, while d listed twice
    // adds to the total twice.
    auto c = count({d.string(), 5, nullptr, "", d.string()});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->at("~/d"), d_counts);
    // Worked: 2 × 2 = 4 dirs, 2 × 3 = 6 files, 2 × 12 = 24 bytes.
    EXPECT_EQ(c->at("total"), counter(4, 6, {{"", 2}, {"TXT", 2}, {"txt", 2}}, {{"", 10}, {"TXT", 8}, {"txt", 6}}, 24));
    // Only "~/d" and "total" are present, because the duplicate shares one key.
    EXPECT_EQ(c->size(), 2u);
}

TEST_F(CountFiles, HiddenAndUnicodeNames) {
    testsupport::write_file(d / ".bashrc", "1");
    testsupport::write_file(d / ".cache/日本.テキスト", "22");
    auto c = count({d.string()});
    ASSERT_TRUE(c) << c.error();
    // .bashrc counts under "" with z, so 5 + 1 = 6 bytes. .cache is the third directory, and the
    // Unicode extension keeps its 2 bytes, so the sum is 12 + 1 + 2 = 15.
    EXPECT_EQ(c->at("total"), counter(3, 5, {{"", 2}, {"TXT", 1}, {"txt", 1}, {"テキスト", 1}},
                                      {{"", 6}, {"TXT", 4}, {"txt", 3}, {"テキスト", 2}}, 15));
}

TEST_F(CountFiles, Failures) {
    auto r = route("file.count_files", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "`input_paths` is required");
    r = route("file.count_files", {{"input_paths", nullptr}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "`input_paths` must be an array");

    auto c = count({d.string(), (home() / "missing").string()});
    ASSERT_FALSE(c);
    // One missing path fails the whole call even though d is valid, and the reply carries the OS
    // error text.
    EXPECT_EQ(c.error(), "No such file or directory (os error 2)");

    // Anything that is neither a file nor a directory fails as not being a directory.
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    c = count({d.string()});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "Not a directory (os error 20)");
}

TEST_F(CountFiles, LinksAreFollowedButCyclesEnd) {
    fs::create_directory_symlink(d / "empty", d / "again");  // followed: counted as a second directory
    fs::create_symlink(d / "x.txt", d / "x-link.txt");       // followed: its target's size
    fs::create_directory_symlink(d, d / "empty/up");         // back to an ancestor: not entered
    fs::create_directory_symlink(".", d / "self");
    auto c = count({d.string()});
    ASSERT_TRUE(c) << c.error();
    // Worked: the directories are d, empty and again (3); the files are x.txt, y.TXT, z and
    // x-link.txt (4); txt totals 3 + 3 = 6, and the sum is 15. The up and self links add nothing.
    EXPECT_EQ(c->at("total"), counter(3, 4, {{"", 1}, {"TXT", 1}, {"txt", 2}}, {{"", 5}, {"TXT", 4}, {"txt", 6}}, 15));

    // A link whose target does not exist fails the count with the missing-file error.
    fs::create_symlink(d / "gone", d / "dangling");
    c = count({d.string()});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "No such file or directory (os error 2)");
}

TEST_F(CountFiles, DeepTreeNeedsNoDescriptorPerLevel) {
    fs::path p = d / "deep";
    // 600 nested directories under deep, plus deep itself, give the 601 checked below.
    for (int i = 0; i < 600; ++i) p /= "n";
    testsupport::write_file(p / "f.bin", "xy");
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // A soft limit of 256 is below the 600 levels of nesting, so a walk that held one open
    // descriptor per level would fail.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto c = count({(d / "deep").string()});
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->at("total")["dir_quantity"], 601);
    EXPECT_EQ(c->at("total")["file_size_of_types"], Json({{"bin", 2}}));
}

}  // namespace
