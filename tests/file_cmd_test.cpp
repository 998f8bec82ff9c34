/*
 * Checks the single-file commands (read, write, copy, rename, name and extension) through the
 * command router. Each reply from route_text is compared with ok_text or error_text, then the
 * files on disk are checked. Tests work in the FreshWorkDir folder dir, where p() turns a relative
 * name into the path passed. New content must replace the file a link reaches, but a file with
 * other hard links is written in place. Failures from size limits, full or read-only disks and
 * immutable sources must leave the old file and no temporaries.
 */
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_check.h"
#include "read_only.h"
#include "test_env.h"

using namespace testsupport;

namespace {

using FileCmd = FreshWorkDir;

// A missing format reads as text. bytes gives one number per byte, and an empty file gives an
// empty array.
TEST_F(FileCmd, ReadAnswersEachFormat) {
    write_file(dir / "abc", "abc");
    write_file(dir / "empty", "");
    struct Case {
        std::string file;
        Json format;  // null: no "format" key
        Json content;
    } cases[] = {
        {"abc", nullptr, "abc"},
        {"abc", "text", "abc"},
        {"abc", "base64", "YWJj"},
        {"abc", "bytes", Json::array({97, 98, 99})},
        {"empty", "text", ""},
        {"empty", "base64", ""},
        {"empty", "bytes", Json::array()},
    };
    for (const auto& c : cases) {
        Json params = {{"input_file", p(c.file)}};
        if (!c.format.is_null()) params["format"] = c.format;
        EXPECT_EQ(route_text("file.read", params), ok_text(c.content)) << c.file << " " << c.format;
    }
    // Bytes of every value travel unchanged.
    std::string all;
    // All 256 byte values, read as base64 and written back as base64, must come out identical.
    // input_path stands in for input_file here.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    write_file(dir / "all", all);
    auto r = project::commands::command_router::route("file.read", {{"input_path", p("all")}, {"format", "base64"}});
    ASSERT_TRUE(r);
    auto back = project::commands::command_router::route(
        "file.write", {{"output_file", p("all2")}, {"format", "base64"}, {"content", r->content}});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(read_file(dir / "all2"), all);
}

// The path is checked before the format, so a missing file wins over a bad or null format. Formats
// are case-sensitive, and an empty input_file is refused even when input_path is given. A NUL
// inside the path still reads as not found.
TEST_F(FileCmd, ReadRefusals) {
    write_file(dir / "abc", "abc");
    write_file(dir / "bad-utf8", "a\xff" "b");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        Json params;
        std::string error;
    } cases[] = {
        {{{"input_file", p("")}}, "File not found: '" + p("") + "'"},
        {{{"input_file", p("missing")}}, "File not found: '" + p("missing") + "'"},
        {{{"input_file", p("dangling")}}, "File not found: '" + p("dangling") + "'"},
        // The path is tested before the format.
        {{{"input_file", p("missing")}, {"format", "nope"}}, "File not found: '" + p("missing") + "'"},
        {{{"input_file", p("")}, {"format", nullptr}}, "File not found: '" + p("") + "'"},
        {{{"input_file", p("abc")}, {"format", nullptr}}, "format must be a string"},
        {{{"input_file", p("abc")}, {"format", "Text"}}, "Invalid format: 'Text'. Must be 'text', 'base64' or 'bytes'"},
        {{{"input_file", p("bad-utf8")}}, "stream did not contain valid UTF-8"},
        {{{"input_file", ""}, {"input_path", p("abc")}}, "Missing value for parameter: input_file"},
        {{{"input_file", 3}}, "Invalid parameter: input_file"},
        {Json::object(), "Missing parameter: input_file"},
        {{{"input_file", p("abc") + std::string(1, '\0') + "x"}}, "File not found: '" + p("abc") + std::string(1, '\0') + "x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text("file.read", c.params), error_text(c.error)) << c.params.dump();
}

// Text is written as UTF-8. In bytes format only 0 to 255 keep their value: 256, -1, 1.5 and the
// text 7 each become a zero byte. Missing parent folders are made.
TEST_F(FileCmd, WriteFormats) {
    struct Case {
        std::string file;
        Json format;
        Json content;
        std::string bytes;
    } cases[] = {
        {"t.txt", nullptr, "héllo", "h\xc3\xa9llo"},
        {"b64", "base64", "YWJj", "abc"},
        {"b64-empty", "base64", "", ""},
        {"bytes", "bytes", Json::array({0, 255, 256, -1, 1.5, "7", 65}), std::string("\0\xff\0\0\0\0A", 7)},
        {"nested/deeper/x.txt", "text", "x", "x"},
    };
    for (const auto& c : cases) {
        Json params = {{"output_file", p(c.file)}, {"content", c.content}};
        if (!c.format.is_null()) params["format"] = c.format;
        EXPECT_EQ(route_text("file.write", params), ok_text(true, {p(c.file)})) << c.file;
        EXPECT_EQ(read_file(dir / c.file), c.bytes) << c.file;
    }
    // An existing file is replaced whole.
    write_file(dir / "long", "a much longer text");
    // A shorter write leaves no tail of the old content.
    ASSERT_TRUE(project::commands::command_router::route("file.write", {{"output_path", p("long")}, {"content", "ab"}}));
    EXPECT_EQ(read_file(dir / "long"), "ab");
}

// Each case uses its own folder, so fs::exists on the file shows nothing was written, even where
// the folder was made.
TEST_F(FileCmd, WriteRefusalsLeaveNoFile) {
    struct Case {
        std::string file;
        Json params;  // merged over {"output_file": file}
        std::string error;
    } cases[] = {
        {"a/short.txt", {{"format", "base64"}, {"content", "YWJ"}}, "Invalid input length."},
        {"b/space.txt", {{"format", "base64"}, {"content", "YW Jj"}}, "Invalid input length."},
        {"b/space4.txt", {{"format", "base64"}, {"content", "YW J"}}, "Invalid symbol 32, offset 2."},
        {"c/pad.txt", {{"format", "base64"}, {"content", "YW=j"}}, "Invalid padding"},
        {"d/bits.txt", {{"format", "base64"}, {"content", "YWJ="}}, "Invalid last symbol 74, offset 2."},
        {"e/none.txt", Json::object(), "content is required"},
        {"f/null.txt", {{"content", nullptr}}, "content must be a string"},
        {"g/arr.txt", {{"format", "text"}, {"content", Json::array()}}, "content must be a string"},
        {"h/bytes.txt", {{"format", "bytes"}, {"content", "abc"}}, "content must be an array"},
        {"i/fmt.txt", {{"format", "utf8"}, {"content", "abc"}}, "Invalid format: 'utf8'. Must be 'text', 'base64' or 'bytes'"},
        {"j/fmt.txt", {{"format", 1}, {"content", "abc"}}, "format must be a string"},
    };
    for (const auto& c : cases) {
        Json params = c.params;
        params["output_file"] = p(c.file);
        EXPECT_EQ(route_text("file.write", params), error_text(c.error)) << c.file;
        EXPECT_FALSE(fs::exists(dir / c.file)) << c.file;
    }
    // The parent is made before the content is looked at.
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    // The root path has no parent to make.
    EXPECT_EQ(route_text("file.write", {{"output_file", "/"}, {"content", "x"}}), error_text("Failed to get parent dir"));
    EXPECT_EQ(route_text("file.write", {{"content", "x"}}), error_text("Missing parameter: output_file"));
}

// 0 stands for a path that cannot be stat'ed, which the test below reads as no file before the
// write.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Collects every name in the tree that holds the marker the commands give their temporaries. A
// finished or failed command must leave none.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".quillmarsh-") != std::string::npos) out.push_back(e.path().string());
    return out;
}

TEST_F(FileCmd, WriteReplacesTheFileItReaches) {
    fs::create_directories(dir / "sub");
    write_file(dir / "real", "old");
    // The mode 0640 checks that replacing the file keeps its permissions.
    ASSERT_EQ(::chmod(p("real").c_str(), 0640), 0);
    fs::create_symlink("real", dir / "link");
    // A relative chain: sub/chain leads to ../link, which leads to real.
    fs::create_symlink("../link", dir / "sub/chain");
    // dangling names a file that does not exist yet, and the write creates it.
    fs::create_symlink("made-by-write", dir / "dangling");
    write_file(dir / "shared", "old");
    fs::create_hard_link(dir / "shared", dir / "other-name");
    struct Case {
        std::string written;  // the path passed
        std::string file;     // the file that holds the content afterwards
        bool replaced;        // a new file (else written in place)
    } cases[] = {
        {"real", "real", true},
        {"link", "real", true},
        {"sub/chain", "real", true},
        {"dangling", "made-by-write", true},
        {"shared", "other-name", false},
    };
    for (const auto& c : cases) {
        // A new inode afterwards means the file was replaced, while the same inode means it was
        // written in place.
        const ino_t before = inode_of(dir / c.file);
        EXPECT_EQ(route_text("file.write", {{"output_file", p(c.written)}, {"content", "new " + c.written}}),
                  ok_text(true, {p(c.written)}))
            << c.written;
        EXPECT_EQ(read_file(dir / c.file), "new " + c.written) << c.written;
        // made-by-write had no inode before the write, so only its content is checked.
        if (before != 0) {
            EXPECT_EQ(inode_of(dir / c.file) != before, c.replaced) << c.written;
        }
    }
    // The links are still links afterwards, and real kept its mode.
    EXPECT_EQ(fs::status(dir / "real").permissions(), fs::perms(0640));
    for (const char* link : {"link", "sub/chain", "dangling"}) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_EQ(read_file(dir / "shared"), "new shared");
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
}

TEST_F(FileCmd, FailedWriteKeepsTheOldFile) {
    write_file(dir / "kept", "old content");
    // Files may grow to 1 MiB only: the write of 2 MiB fails part way.
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored so that going past the 1 MiB limit makes the write fail with an error
    // instead of killing the test.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string reply = route_text("file.write", {{"output_file", p("kept")}, {"content", std::string(2 << 20, 'x')}});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, SIG_DFL);
    // The limit and the handler were restored before this first assertion, so a failed check
    // cannot leave them in force for later tests.
    EXPECT_EQ(reply, error_text("File too large (os error 27)"));
    EXPECT_EQ(read_file(dir / "kept"), "old content");
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
}

TEST_F(FileCmd, CopyReplacesAndKeepsMetadata) {
    write_file(dir / "src.txt", "new content");
    write_file(dir / "dst.txt", "old content that is longer");
    ASSERT_EQ(::chmod(p("src.txt").c_str(), 0751), 0);
    // Times are set down to the nanosecond, and the xattr only where the file system allows user
    // attributes. The copy must carry the mode, both times and the attribute.
    const timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p("src.txt").c_str(), times, 0), 0);
    const bool has_xattr = ::setxattr(p("src.txt").c_str(), "user.tag", "blue", 4, 0) == 0;

    EXPECT_EQ(route_text("file.copy", {{"input_file", p("src.txt")}, {"output_file", p("dst.txt")}}),
              ok_text(true, {p("dst.txt")}));
    struct stat st {};  // before reading the copy, which moves its access time
    ASSERT_EQ(::stat(p("dst.txt").c_str(), &st), 0);
    EXPECT_EQ(read_file(dir / "dst.txt"), "new content");
    // Only the permission bits are compared, not the file type.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    if (has_xattr) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(p("dst.txt").c_str(), "user.tag", value, sizeof value), 4);
        EXPECT_STREQ(value, "blue");
    }
    // Missing parents are made.
    EXPECT_EQ(route_text("file.copy", {{"input_path", p("src.txt")}, {"output_path", p("x/y/z.txt")}}),
              ok_text(true, {p("x/y/z.txt")}));
    EXPECT_EQ(read_file(dir / "x/y/z.txt"), "new content");
}

TEST_F(FileCmd, CopyOntoItselfFailsAndKeepsTheFile) {
    write_file(dir / "f.txt", "precious");
    fs::create_directories(dir / "sub");
    fs::create_hard_link(dir / "f.txt", dir / "hard.txt");
    fs::create_symlink(dir / "f.txt", dir / "soft.txt");
    fs::create_directory_symlink(dir, home() / "worklink");
    // Six spellings of one file: the path itself, with ./ and sub/.., a hard link, a symlink and a
    // path through a linked folder. The check goes by the file, not the text, and the content must
    // survive each.
    const std::string spellings[] = {
        p("f.txt"), p("./f.txt"), p("sub/../f.txt"), p("hard.txt"), p("soft.txt"), (home() / "worklink/f.txt").string(),
    };
    for (const auto& dst : spellings) {
        EXPECT_EQ(route_text("file.copy", {{"input_file", p("f.txt")}, {"output_file", dst}}),
                  error_text("Source and destination are the same file"))
            << dst;
        EXPECT_EQ(read_file(dir / "f.txt"), "precious") << dst;
    }
}

TEST_F(FileCmd, CopyRefusals) {
    fs::create_directories(dir / "d");
    write_file(dir / "f.txt", "x");
    ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
    // A folder or a fifo as source is not a regular file. A folder as destination gives the
    // system's text, while a fifo destination is refused with its path. No case may create out.
    struct Case {
        Json params;
        std::string error;
    } cases[] = {
        {{{"input_file", p("missing")}, {"output_file", p("out")}}, "No such file or directory (os error 2)"},
        {{{"input_file", p("d")}, {"output_file", p("out")}}, "The source is not a regular file"},
        {{{"input_file", p("fifo")}, {"output_file", p("out")}}, "The source is not a regular file"},
        {{{"input_file", p("f.txt")}, {"output_file", p("d")}}, "Is a directory (os error 21)"},
        {{{"input_file", p("f.txt")}, {"output_file", p("fifo")}}, "Not a regular file: " + p("fifo")},
        {{{"input_file", p("f.txt")}}, "Missing parameter: output_file"},
        {{{"output_file", p("f.txt")}}, "Missing parameter: input_file"},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text("file.copy", c.params), error_text(c.error)) << c.params.dump();
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(FileCmd, RenameMovesFilesAndDirectories) {
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    // Both action names move files alike, and a.txt is written again after each move so the next
    // one has a source.
    for (const char* action : {"file.rename", "path.rename"}) {
        EXPECT_EQ(route_text(action, {{"input_file", p("a.txt")}, {"output_file", p("b.txt")}}),
                  ok_text(true, {p("b.txt")}));
        EXPECT_FALSE(fs::exists(dir / "a.txt"));
        EXPECT_EQ(read_file(dir / "b.txt"), "a");
        write_file(dir / "a.txt", "a");
    }
    write_file(dir / "tree/inner.txt", "i");
    // A whole folder moves, and the missing parents of its target are made.
    EXPECT_EQ(route_text("file.rename", {{"input_path", p("tree")}, {"output_path", p("new/place/tree")}}),
              ok_text(true, {p("new/place/tree")}));
    EXPECT_EQ(read_file(dir / "new/place/tree/inner.txt"), "i");
    EXPECT_EQ(route_text("file.rename", {{"input_file", p("nope")}, {"output_file", p("n")}}),
              error_text("No such file or directory (os error 2)"));
}

TEST_F(FileCmd, RenameAcrossVolumesCopiesThenDeletes) {
    struct stat shm {}, tmp {};
    // Runs only when /dev/shm sits on another device, so the rename cannot be done in place and
    // has to copy.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps the target folder apart from other runs, and the folder is removed at
    // the end.
    const std::string target = "/dev/shm/qm-rename-" + std::to_string(::getpid()) + "/moved.txt";
    write_file(dir / "m.txt", "move me");
    ASSERT_EQ(::chmod(p("m.txt").c_str(), 0640), 0);
    EXPECT_EQ(route_text("file.rename", {{"input_file", p("m.txt")}, {"output_file", target}}), ok_text(true, {target}));
    EXPECT_FALSE(fs::exists(dir / "m.txt"));
    EXPECT_EQ(read_file(target), "move me");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The copy made for the move keeps the source's mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A directory cannot be copied in place of a rename: it stays where it was.
    write_file(dir / "tree/f", "f");
    const std::string tree_target = fs::path(target).parent_path().string() + "/tree";
    EXPECT_EQ(route_text("file.rename", {{"input_file", p("tree")}, {"output_file", tree_target}}),
              error_text("The source is not a regular file"));
    EXPECT_EQ(read_file(dir / "tree/f"), "f");
    fs::remove_all(fs::path(target).parent_path());
}

TEST_F(FileCmd, CopyReplacesTheFileItReaches) {
    write_file(dir / "src", "copied");
    write_file(dir / "real", "old");
    fs::create_symlink("real", dir / "link");
    write_file(dir / "shared", "old");
    fs::create_hard_link(dir / "shared", dir / "other-name");
    EXPECT_EQ(route_text("file.copy", {{"input_file", p("src")}, {"output_file", p("link")}}), ok_text(true, {p("link")}));
    // Copying onto a link fills the file it reaches and leaves the link in place.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "real"), "copied");
    // Every name of a file with other hard links sees the copy.
    EXPECT_EQ(route_text("file.copy", {{"input_file", p("src")}, {"output_file", p("shared")}}), ok_text(true, {p("shared")}));
    EXPECT_EQ(read_file(dir / "other-name"), "copied");
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
}

// A killed move keeps the old file as a link beside it until the copy is in;
// left behind, that link is no other name of the file, and the next copy
// still replaces the file whole.
TEST_F(FileCmd, ALinkLeftByAKilledMoveIsNoOtherName) {
    // A child that exits at once and is reaped leaves a process id with no live process, which is
    // used to name the leftover link below.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    write_file(dir / "src", "copied");
    write_file(dir / "dst", "old");
    // The extra hard link gives dst a second name shaped like a temporary of that finished
    // process.
    fs::create_hard_link(dir / "dst", dir / ("dst.quillmarsh-" + std::to_string(dead) + "-00112233aabb.tmp"));
    struct stat before {}, after {};
    ASSERT_EQ(::stat((dir / "dst").c_str(), &before), 0);
    EXPECT_EQ(route_text("file.copy", {{"input_file", p("src")}, {"output_file", p("dst")}}), ok_text(true, {p("dst")}));
    ASSERT_EQ(::stat((dir / "dst").c_str(), &after), 0);
    EXPECT_EQ(read_file(dir / "dst"), "copied");
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place";
    // No temporary remains afterwards, so the stale link was removed as well.
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
}

// What a failed copy or move left: the reply, the destination's content (or
// "missing"), whether the source is whole, and the temporaries beside the destination.
std::string left_after(const std::string& reply, const fs::path& src, const std::string& src_content, const fs::path& dst,
                       const std::string& dst_old) {
    std::string text = reply + " | dst: ";
    // read_file runs only when the destination exists, and other content is reported by its size,
    // which keeps the text short for large files.
    if (!fs::exists(dst)) text += "missing";
    else if (const std::string now = read_file(dst); now == dst_old) text += "old";
    else text += std::to_string(now.size()) + " other bytes";
    text += " | src: " + std::string(fs::exists(src) && read_file(src) == src_content ? "whole" : "changed");
    return text + " | temporaries: " + std::to_string(temporaries_in(dst.parent_path()).size());
}

// A 60 MB copy onto a file on a full disk: the old file stays whole, and so
// does the source of a move across file systems.
TEST_F(FileCmd, CopyAndMoveOntoAFullDiskKeepTheOldFile) {
    // 60,000,000 bytes cannot fit on a 16m disk that already holds a 6 MiB file. For rename the
    // target is on the small mount, so the move copies as well. big.bin is written again for each
    // action.
    const std::string content(60'000'000, 'n');
    const fs::path small = dir / "small";
    fs::create_directories(small);
    for (const char* action : {"file.copy", "file.rename"}) {
        write_file(dir / "big.bin", content);
        auto left = with_small_disk(small.string(), "16m", [&] {
            const std::string old(6 << 20, 'o');
            write_file(small / "kept.bin", old);
            const std::string reply =
                route_text(action, {{"input_file", p("big.bin")}, {"output_file", (small / "kept.bin").string()}});
            return left_after(reply, dir / "big.bin", content, small / "kept.bin", old);
        });
        if (!left) GTEST_SKIP() << "no tmpfs can be mounted here";
        EXPECT_EQ(*left, "error: No space left on device (os error 28) | dst: old | src: whole | temporaries: 0")
            << action;
    }
}

// The source's folder may not lose it: the move fails before it copies anything.
TEST_F(FileCmd, MoveFromAReadOnlyFolderMakesNoCopy) {
    const fs::path from = dir / "from";
    write_file(from / "m.txt", "move me");
    write_file(dir / "existing.txt", "old");
    // The expected text depends on the effective user: root gets the read-only file system error,
    // and others get permission denied.
    const std::string expected = ::geteuid() == 0 ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
    // Both a new destination and an existing one must be left as they were.
    for (const char* dst : {"new.txt", "existing.txt"}) {
        auto left = with_read_only(from.string(), [&] {
            const std::string reply = route_text("file.rename", {{"input_file", (from / "m.txt").string()}, {"output_file", p(dst)}});
            return left_after(reply, from / "m.txt", "move me", dir / dst, "old");
        });
        if (!left) GTEST_SKIP() << "no read-only view can be made here";
        EXPECT_EQ(*left, error_text(expected) + " | dst: " + (dst == std::string("new.txt") ? "missing" : "old") +
                             " | src: whole | temporaries: 0")
            << dst;
    }
}

// A source that cannot be removed once it is copied (an immutable file): the
// copy goes, and a destination that was there before gets its old file back.
TEST_F(FileCmd, MoveThatCannotRemoveItsSourceTakesBackTheCopy) {
    struct stat shm {}, work {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.c_str(), &work) != 0 || shm.st_dev == work.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The destination folder is on /dev/shm, so the move must copy and then remove its source.
    const TempDir there_dir("/dev/shm");
    write_file(dir / "m.txt", "move me");
    // Sets the immutable flag for the rest of the test and clears it in the destructor only if it
    // was set, so the work folder can still be removed.
    struct Immutable {
        explicit Immutable(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY)) { set = flags(FS_IMMUTABLE_FL); }
        ~Immutable() {
            if (set) flags(0);
            ::close(fd);
        }
        bool flags(int value) const { return ::ioctl(fd, FS_IOC_SETFLAGS, &value) == 0; }
        int fd;
        bool set = false;
    } immutable(dir / "m.txt");
    // Setting the flag needs a privilege the test may lack.
    if (!immutable.set) GTEST_SKIP() << "files cannot be made immutable here";
    write_file(there_dir / "existing.txt", "old");
    const ino_t old_inode = inode_of(there_dir / "existing.txt");
    for (const char* dst : {"new.txt", "existing.txt"}) {
        const std::string reply =
            route_text("file.rename", {{"input_file", p("m.txt")}, {"output_file", (there_dir / dst).string()}});
        EXPECT_EQ(left_after(reply, dir / "m.txt", "move me", there_dir / dst, "old"),
                  error_text("Operation not permitted (os error 1)") + " | dst: " +
                      (dst == std::string("new.txt") ? "missing" : "old") + " | src: whole | temporaries: 0")
            << dst;
    }
    // The existing destination has its own inode again, so the old file itself was put back, not a
    // copy of it.
    EXPECT_EQ(inode_of(there_dir / "existing.txt"), old_inode);
}

TEST_F(FileCmd, NameAndExtension) {
    struct Case {
        std::string path;
        std::string name;  // "" when the name is refused
        std::string ext;
    } cases[] = {
        {"/a/b/photo.JPG", "photo.JPG", "JPG"},
        {"/a/b/", "b", ""},
        {"archive.tar.GZ", "archive.tar.GZ", "GZ"},
        {"/a/.profile", ".profile", ""},
        {"/a/name.", "name.", ""},
        {"/", "", ""},
        {"/a/..", "", ""},
    };
    // The name is the last component, with a trailing slash ignored. The extension follows the
    // last dot, keeps its case, and is empty for a dot file or a trailing dot. / and .. have no
    // name but still answer an empty extension.
    for (const auto& c : cases) {
        EXPECT_EQ(route_text("file.get_name", {{"input_file", c.path}}),
                  c.name.empty() ? error_text("Invalid file name") : ok_text(c.name))
            << c.path;
        EXPECT_EQ(route_text("file.get_extension", {{"input_path", c.path}}), ok_text(c.ext)) << c.path;
    }
    EXPECT_EQ(route_text("file.get_name", {{"input_file", ""}}), error_text("Missing value for parameter: input_file"));
}

TEST_F(FileCmd, ThroughTheConsole) {
    write_file(dir / "abc", "abc");
    // Two requests go over the console: a success comes back under ok as the reply JSON encoded as
    // a string, and a failure comes back under err as its text.
    auto run = run_ipc({action_request(1, "file.read", {{"input_file", p("abc")}, {"format", "bytes"}}),
                        action_request(2, "file.copy", {{"input_file", p("abc")}, {"output_file", p("abc")}})});
    EXPECT_EQ(run.by_id(1), Json::parse(R"({"id":1,"ok":"{\"content\":[97,98,99],\"message\":\"\",\"output_paths\":[],\"status\":\"ok\"}"})"));
    EXPECT_EQ(run.by_id(2), Json::parse(R"({"id":2,"err":"Source and destination are the same file"})"));
    // The refused self-copy left the file unchanged.
    EXPECT_EQ(read_file(dir / "abc"), "abc");
}

}  // namespace
