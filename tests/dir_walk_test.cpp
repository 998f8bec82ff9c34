// An entry's kind from a listing: the listing's type where it tells, the
// metadata (links followed) where it does not, failing where a stat fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "test_env.h"
#include "thelib/fs/dir_walk.h"

using namespace project::thelib::dir_walk;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The listing's entries by name, with the type each had in the listing.
std::map<std::string, unsigned char> list(Dir& dir) {
    std::map<std::string, unsigned char> out;
    while (auto entry = dir.next()) {
        if (!*entry) break;
        out.emplace(std::string((*entry)->name), (*entry)->type);
    }
    return out;
}

}  // namespace

TEST(DirKind, ListingTypeOrMetadata) {
    TempDir t;
    write_file(t / "file.txt", "x");
    fs::create_directory(t / "dir");
    fs::create_directory_symlink(t / "dir", t / "to_dir");
    fs::create_symlink(t / "file.txt", t / "to_file");
    fs::create_symlink(t / "missing", t / "dangling");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool ok;
        Kind kind;
    };
    const Case cases[] = {
        {"file.txt", true, Kind::file}, {"dir", true, Kind::dir},    {"to_dir", true, Kind::dir},
        {"to_file", true, Kind::file},  {"fifo", true, Kind::other}, {"dangling", false, Kind::other},
    };
    // As listed, and as a file system that tells no type would list them.
    for (bool typed : {true, false}) {
        auto dir = Dir::open(t.str());
        ASSERT_TRUE(dir) << dir.error();
        const auto types = list(*dir);
        ASSERT_EQ(types.size(), std::size(cases));
        for (const auto& c : cases) {
            const std::string name = c.name;
            const Entry entry{name, typed ? types.at(name) : static_cast<unsigned char>(DT_UNKNOWN)};
            struct stat st {};
            auto kind = dir->kind(entry, st);
            ASSERT_EQ(kind.has_value(), c.ok) << name << (typed ? "" : " (DT_UNKNOWN)");
            if (!c.ok) continue;
            EXPECT_EQ(*kind, c.kind) << name << (typed ? "" : " (DT_UNKNOWN)");
            if (c.kind == Kind::dir) {
                struct stat want {};
                ASSERT_EQ(::stat((t / "dir").c_str(), &want), 0);
                EXPECT_EQ(dir_id(st), dir_id(want)) << name << ": the directory's identity, links followed";
            }
        }
    }
}

TEST(DirKind, FirstRegularFileIsStated) {
    // Until one entry's metadata has been read, a regular file is stated too,
    // so a listing whose entries cannot be stated (a directory that cannot
    // be searched, or here a file gone since the listing) fails as before.
    TempDir t;
    write_file(t / "a.txt", "x");
    auto dir = Dir::open(t.str());
    ASSERT_TRUE(dir);
    const auto types = list(*dir);
    ASSERT_EQ(types.at("a.txt"), DT_REG);
    fs::remove(t / "a.txt");
    struct stat st {};
    EXPECT_FALSE(dir->kind(Entry{"a.txt", DT_REG}, st));
}
