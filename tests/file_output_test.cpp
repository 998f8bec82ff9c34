// Every writer of an output file replaces an existing file the same way: a
// new file under the name, keeping the old one's mode, owner and user
// attributes; only such a replacement is flushed to the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "command_check.h"
#include "config/structures.h"
#include "http_server.h"
#include "test_env.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/image.h"
#include "thelib/image/png_write.h"
#include "zip_builder.h"

// Archives are written as aggregates with only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace testsupport;

namespace {

std::string xattr_of(const fs::path& p, const char* name) {
    // A 64-byte buffer is enough for the short values used here; the value is not NUL-terminated,
    // so the returned length n is used.
    char value[64] = {};
    const ssize_t n = ::getxattr(p.c_str(), name, value, sizeof value);
    // A missing attribute, or one longer than the buffer, reads as "(none)".
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

using FileOutput = FreshWorkDir;

// The case as a user meets it: setfattr -n user.k -v v f, then file.write over f.
TEST_F(FileOutput, WriteKeepsTheUserAttributeOfTheFileItReplaces) {
    const fs::path f = dir / "f";
    write_file(f, "old");
    // Skips where the file system keeps no user attributes.
    if (::setxattr(f.c_str(), "user.k", "v", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The inode is saved so the check after the write can tell replacement from in-place
    // rewriting.
    const ino_t before = st.st_ino;
    ASSERT_EQ(route_text("file.write", {{"output_file", f.string()}, {"content", "new"}}), ok_text(true, {f.string()}));
    EXPECT_EQ(read_file(f), "new");
    // The new file has a new inode, yet it keeps the attribute set on the old one.
    EXPECT_EQ(xattr_of(f, "user.k"), "v");
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before) << "replaced, not rewritten in place";
}

TEST_F(FileOutput, EveryWriterKeepsTheReplacedFilesModeOwnerAndAttributes) {
    write_file(home() / "in.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                                  "<rect width='4' height='8' fill='red'/></svg>");
    project::thelib::image::Image img(8, 8);
    // i steps by 4, so this sets only red and alpha; the red value wraps at 256 (i = 260 gives 4),
    // so the image is not uniform.
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = std::uint8_t(i), img.rgba[i + 3] = 255;
    ASSERT_TRUE(project::thelib::png_write::write_file(
        (home() / "in.png").string(), {img.width, img.height, project::thelib::png_write::Channels::rgba, img.rgba.data()}));
    // Sources get 0640 so a writer that copies the source's mode can be told apart from one that
    // keeps the target's 0604.
    ASSERT_EQ(::chmod((home() / "in.png").c_str(), 0640), 0);
    write_file(home() / "src.txt", "copied");
    ASSERT_EQ(::chmod((home() / "src.txt").c_str(), 0640), 0);
    write_file(dir / "p.001", "one");
    write_file(dir / "p.002", "two");
    write_file(home() / "a.zip", build_zip({{"x.txt", "unzipped"}}));
    HttpServer server;
    server.route("/f", [](const HttpRequest&) { return HttpReply::with(200, "OK", "downloaded"); });
    auto settings = project::config::structures::AppConfig::new_("user", "t");
    ASSERT_TRUE(settings.load_from_file());
    // The settings file exists after loading, so it is replaced rather than created.
    const fs::path settings_file = *settings.get_file();

    struct Writer {
        const char* name;
        fs::path target;
        std::function<std::string()> write;  // "" on success
        bool keeps_mode;                     // else the source's mode (0640) is given
    };
    auto routed = [](const char* action, Json params) {
        // The action and params are captured by value, so the returned call still works after this
        // lambda returns.
        return [action, params] {
            const std::string r = route_text(action, params);
            // Only routed text starting with "error: " counts as failure; any other reply maps to
            // "".
            return r.starts_with("error: ") ? r : std::string();
        };
    };
    const std::string in_png = (home() / "in.png").string();
    const Writer writers[] = {
        {"file.write", dir / "w.txt", routed("file.write", {{"output_file", (dir / "w.txt").string()}, {"content", "new"}}), true},
        {"file.copy", dir / "c.txt",
         routed("file.copy", {{"input_file", (home() / "src.txt").string()}, {"output_file", (dir / "c.txt").string()}}), false},
        {"file.svg_to_png", dir / "s.png",
         routed("file.svg_to_png", {{"input_file", (home() / "in.svg").string()}, {"output_file", (dir / "s.png").string()}}), true},
        {"file.image_to_svg", dir / "t.svg",
         routed("file.image_to_svg", {{"input_file", in_png}, {"output_file", (dir / "t.svg").string()}}), true},
        {"file.image.png_optimize", dir / "o.png",
         routed("file.image.png_optimize", {{"input_file", in_png}, {"output_file", (dir / "o.png").string()}}), false},
        {"file.binary.join", dir / "joined",
         routed("file.binary.join", {{"input_file", (dir / "p.001").string()}, {"output_file", (dir / "joined").string()}}), true},
        {"zip.unzip_file", dir / "x.txt",
         routed("zip.unzip_file", {{"input_file", (home() / "a.zip").string()}, {"output_dir", dir.string()}}), true},
        {"http.download_file", dir / "d.bin",
         routed("http.download_file", {{"url", server.url("/f")}, {"output_file", (dir / "d.bin").string()}}), true},
        {"settings", settings_file,
         [&] {
             // Settings are written through AppConfig::set rather than a routed command.
             auto r = settings.set({{"a", 1}});
             return r ? std::string() : r.error();
         },
         true},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // Targets that already exist, such as the settings file, are used as they are; the rest
        // are created holding "old".
        if (!fs::exists(w.target)) write_file(w.target, "old");
        ASSERT_EQ(::chmod(w.target.c_str(), 0604), 0);
        // Giving a file to other ids works only with privilege, so the owner checks run only when
        // chown succeeded.
        const bool owned = ::chown(w.target.c_str(), 4321, 4322) == 0;
        const bool tagged = ::setxattr(w.target.c_str(), "user.k", "v", 1, 0) == 0;
        struct stat before {};
        ASSERT_EQ(::stat(w.target.c_str(), &before), 0);

        ASSERT_EQ(w.write(), "");
        struct stat after {};
        ASSERT_EQ(::stat(w.target.c_str(), &after), 0);
        EXPECT_NE(read_file(w.target), "old");
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten in place";
        // The 07777 mask drops the file-type bits. The copy and the PNG optimizer give the
        // source's 0640; the other writers keep the replaced file's 0604.
        EXPECT_EQ(after.st_mode & 07777, w.keeps_mode ? 0604u : 0640u);
        if (owned) {
            EXPECT_EQ(after.st_uid, 4321u);
            EXPECT_EQ(after.st_gid, 4322u);
        }
        if (tagged) {
            EXPECT_EQ(xattr_of(w.target, "user.k"), "v");
        }
    }
}

}  // namespace
