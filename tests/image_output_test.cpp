/*
 * Checks how output files are opened for replacement when the path given is a link, a FIFO or a
 * directory. The first test asks file_io::Replacement directly which file a path ends up naming:
 * relative links resolve against their own directory, chains are followed, a dangling link names
 * its missing target, and a loop, a FIFO or a directory is refused. The ImageWriters fixture then
 * runs three image commands through the router. It checks that each refuses a FIFO output and
 * writes through a link into the file the link names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "commands/command_router.h"
#include "support/fifo_guard.h"
#include "test_env.h"
#include "thelib/fs/file_io.h"
#include "thelib/image/image.h"
#include "thelib/image/png_write.h"

namespace {

using project::commands::command_router::route;
namespace file_io = project::thelib::file_io;
namespace fs = std::filesystem;
using Json = project::thelib::json::Json;

TEST(OutputWriter, LinksLeadToTheFileTheyName) {
    testsupport::TempDir dir;
    const std::string d = dir.path().string();
    testsupport::write_file(dir / "real.txt", "old");
    fs::create_symlink("real.txt", dir / "near");
    fs::create_symlink(dir / "near", dir / "far");
    // By the call sub exists but new.txt never does, so this target is a file still to be made.
    fs::create_symlink("sub/new.txt", dir / "dangling");
    // loop1 and loop2 name each other, so following them never reaches a file.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    fs::create_directory(dir / "sub");
    testsupport::make_fifo(d + "/fifo");
    fs::create_symlink("fifo", dir / "to_fifo");

    // Begins a replacement only to ask its target; a failed begin passes its error through.
    auto target = [](const std::string& path) -> project::Result<std::string> {
        auto file = file_io::Replacement::begin(path);
        if (!file) return project::fail(file.error());
        return file->target();
    };
    EXPECT_EQ(*target(d + "/real.txt"), d + "/real.txt");
    EXPECT_EQ(*target(d + "/missing.txt"), d + "/missing.txt");
    EXPECT_EQ(*target(d + "/near"), d + "/real.txt");
    EXPECT_EQ(*target(d + "/far"), d + "/real.txt");
    EXPECT_EQ(*target(d + "/dangling"), d + "/sub/new.txt");
    EXPECT_FALSE(target(d + "/loop1"));
    EXPECT_EQ(target(d + "/fifo").error(), "Not a regular file: " + d + "/fifo");
    // A link to a FIFO is reported under the link's own path, not the FIFO's.
    EXPECT_EQ(target(d + "/to_fifo").error(), "Not a regular file: " + d + "/to_fifo");
    // A directory is refused with the system's error text instead of the regular-file message.
    EXPECT_EQ(target(d + "/sub").error(), "Is a directory (os error 21)");
}

class ImageWriters : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        // SVG input: an 8x8 canvas whose left half, 4 pixels wide, is a red rectangle.
        testsupport::write_file(home() / "in.svg",
                                "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                                "<rect width='4' height='8' fill='red'/></svg>");
        project::thelib::image::Image img(8, 8);
        // Red holds each pixel's byte offset, so 0, 4, ..., 252 over the 64 pixels, with alpha
        // opaque; the PNG input is encoded from these bytes.
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = std::uint8_t(i), img.rgba[i + 3] = 255;
        auto png = project::thelib::png_write::encode(
            {img.width, img.height, project::thelib::png_write::Channels::rgba, img.rgba.data()});
        ASSERT_TRUE(png);
        testsupport::write_file(home() / "in.png", std::string(png->begin(), png->end()));
    }

    struct Writer {
        const char* action;
        const char* input;
        const char* ext;  // of the output
    };
    // One entry per writing command: the action, the input it reads from home, and the extension
    // its output takes.
    static constexpr Writer kWriters[] = {
        {"file.svg_to_png", "in.svg", "png"},
        {"file.image_to_svg", "in.png", "svg"},
        {"file.image.png_optimize", "in.png", "png"},
    };

    // The output path goes to the command as given, so links and FIFOs reach the writer untouched.
    auto write(const Writer& w, const std::string& output) {
        return route(w.action, {{"input_file", (home() / w.input).string()}, {"output_file", output}});
    }
};

// A FIFO, or a link to one, is refused with the same text by every writer,
// and stays what it was. (Background removal writes only once its model ran:
// its suite checks the same.)
TEST_F(ImageWriters, AnOutputThatIsNotARegularFileIsRefused) {
    for (const auto& w : kWriters) {
        SCOPED_TRACE(w.action);
        const std::string fifo = (home() / (std::string(w.action) + ".fifo." + w.ext)).string();
        const std::string link = (home() / (std::string(w.action) + ".link." + w.ext)).string();
        testsupport::make_fifo(fifo);
        fs::create_symlink(fifo, link);
        for (const std::string& out : {fifo, link}) {
            // Each write runs through without_blocking with the FIFO listed, and the error must
            // name the path passed in, FIFO or link.
            auto r = testsupport::without_blocking([&] { return write(w, out); }, {fifo});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Not a regular file: " + out);
        }
        struct stat st {};
        // lstat does not follow links, so this sees the FIFO itself, still a FIFO after both
        // refusals.
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// A link to a regular file stays a link; the file it names gets the output.
TEST_F(ImageWriters, ALinkedOutputReplacesTheFileItNames) {
    for (const auto& w : kWriters) {
        SCOPED_TRACE(w.action);
        const fs::path real = home() / "real" / (std::string(w.action) + "." + w.ext);
        const fs::path link = home() / (std::string(w.action) + ".link." + w.ext);
        fs::create_directories(real.parent_path());
        testsupport::write_file(real, "old");
        // Relative link target real/<name>, resolved against home where the link lives.
        fs::create_symlink(fs::path("real") / real.filename(), link);
        auto r = write(w, link.string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(fs::is_symlink(link));
        // The output went into the real file, and reading through the link gives the same bytes,
        // so the link was not swapped for a new file.
        EXPECT_NE(testsupport::read_file(real), "old");
        EXPECT_EQ(testsupport::read_file(link), testsupport::read_file(real));
    }
}

}  // namespace
