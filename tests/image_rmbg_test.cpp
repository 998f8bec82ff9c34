#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "commands/command_router.h"
#include "support/fifo_guard.h"
#include "test_env.h"
#include "thelib/image/image.h"
#include "thelib/image/png_write.h"
#include "thelib/ml/image_rmbg.h"
#include "thelib/proc/tool_lookup.h"

namespace {

using project::thelib::image::Image;
namespace image = project::thelib::image;
using project::commands::command_router::route;
namespace fs = std::filesystem;
using Json = project::thelib::json::Json;

const std::string kToolId = "tool.model.briaai_rmbg";

// The model file the test's stand-in catalogue names; empty: not installed.
std::string g_model_file;

project::Result<bool> model_available(const std::string& id) {
    return id == kToolId && !g_model_file.empty() && fs::exists(g_model_file);
}
project::Result<std::string> model_path(const std::string& id) {
    if (id != kToolId) return project::fail("Not found tool bin path for: " + id);
    return g_model_file;
}

class RemoveBackground : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        model = home() / "models" / "rmbg.onnx";
        fs::create_directories(model.parent_path());
        project::thelib::tool_lookup::provide(&model_available, &model_path);
        g_model_file.clear();
    }
    void TearDown() override {
        g_model_file.clear();
        unsetenv("QUILLMARSH_ONNXRUNTIME_LIB");
        FreshHome::TearDown();
    }

    // The stand-in model: alpha follows the mean of the three channels.
    void write_good_model() {
        const std::string cmd = "/usr/bin/python3 " QUILLMARSH_SOURCE_DIR "/tests/support/make_rmbg_model.py '" +
                                model.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    void put_png(const Image& img, const std::string& name) {
        auto png = project::thelib::png_write::encode({img.width, img.height, project::thelib::png_write::Channels::rgba, img.rgba.data()});
        ASSERT_TRUE(png) << png.error();
        testsupport::write_file(home() / name, std::string(png->begin(), png->end()));
    }

    project::Result<project::commands::structures::CommandResult> remove(const std::string& in, const std::string& out) {
        return route("file.image.remove_background",
                     {{"input_file", (home() / in).string()}, {"output_file", (home() / out).string()}});
    }

    fs::path model;
};

// A horizontal ramp at the model's own size, so no resampling is involved.
Image ramp() {
    Image img(1024, 1024);
    for (std::uint32_t y = 0; y < 1024; ++y)
        for (std::uint32_t x = 0; x < 1024; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = p[1] = p[2] = std::uint8_t(x / 4);
            p[3] = 255;
        }
    return img;
}

TEST_F(RemoveBackground, ModelNotInstalledWritesNothing) {
    put_png(ramp(), "ramp.png");
    auto r = remove("ramp.png", "cut.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Tool `" + kToolId + "` not available, please install it first.");
    EXPECT_FALSE(fs::exists(home() / "cut.png"));
}

// One process: the model holder is loaded once and kept, so the steps share it.
TEST_F(RemoveBackground, LoadingFailuresThenMaskAsAlphaAndRemovalsTakeTurns) {
    put_png(ramp(), "ramp.png");
    g_model_file = model.string();

    // A model path that is a FIFO (or a device) is refused before it is
    // opened, so it holds neither this call nor the next.
    testsupport::make_fifo(model.string());
    for (int i = 0; i < 2; ++i) {
        auto fifo = testsupport::without_blocking([&] { return remove("ramp.png", "cut.png"); }, {model.string()});
        ASSERT_FALSE(fifo);
        EXPECT_EQ(fifo.error(), "Not a regular file: " + model.string());
    }
    fs::remove(model);
    g_model_file = "/dev/zero";
    auto device = testsupport::without_blocking([&] { return remove("ramp.png", "cut.png"); }, {});
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), "Not a regular file: /dev/zero");
    g_model_file = model.string();

    // No runtime library: a clear error, and a later call tries again.
    write_good_model();
    setenv("QUILLMARSH_ONNXRUNTIME_LIB", (home() / "none.so").c_str(), 1);
    auto no_runtime = remove("ramp.png", "cut.png");
    ASSERT_FALSE(no_runtime);
    EXPECT_TRUE(no_runtime.error().starts_with("ONNX Runtime is not available")) << no_runtime.error();
    unsetenv("QUILLMARSH_ONNXRUNTIME_LIB");

    // A corrupt model fails with the runtime's own text and leaves the holder
    // empty, so the repaired file loads next time.
    testsupport::write_file(model, "not a model");
    auto corrupt = remove("ramp.png", "cut.png");
    ASSERT_FALSE(corrupt);
    EXPECT_FALSE(corrupt.error().empty());
    EXPECT_EQ(corrupt.error().find("Failed to remove background"), std::string::npos) << corrupt.error();
    EXPECT_EQ(corrupt.error().find("/proc/self/fd"), std::string::npos) << corrupt.error();
    EXPECT_FALSE(fs::exists(home() / "cut.png"));
    write_good_model();

    // Left: white at alpha 10; right: opaque black. The input's own alpha is dropped.
    Image halves(300, 200);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            std::uint8_t* p = halves.at(x, y);
            const bool left = x < 150;
            p[0] = p[1] = p[2] = left ? 255 : 0;
            p[3] = left ? 10 : 255;
        }
    put_png(halves, "halves.png");

    // Two removals at once both finish (the holder's lock puts them in turn).
    project::Result<project::commands::structures::CommandResult> first, second;
    std::thread a([&] { first = remove("ramp.png", "out/result.jpg"); });
    std::thread b([&] { second = remove("halves.png", "out/halves"); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const std::string out = (home() / "out" / "result.png").string();
    EXPECT_EQ(first->output_paths, std::vector<std::string>{out});
    EXPECT_EQ(first->content, out);
    EXPECT_FALSE(fs::exists(home() / "out" / "result.jpg"));
    EXPECT_EQ(second->output_paths, std::vector<std::string>{(home() / "out" / "halves.png").string()});

    auto cut = image::load_image(out);
    ASSERT_TRUE(cut) << cut.error();
    ASSERT_EQ(cut->width, 1024u);
    for (std::uint32_t x = 0; x < 1024; x += 31) {
        const std::uint8_t* p = cut->at(x, 500);
        EXPECT_NEAR(p[3], x / 4, 1) << x;
        EXPECT_EQ(p[0], x / 4);
    }
    auto h = image::load_image((home() / "out" / "halves.png").string());
    ASSERT_TRUE(h) << h.error();
    ASSERT_EQ(h->width, 300u);
    ASSERT_EQ(h->height, 200u);
    EXPECT_EQ(h->at(20, 100)[3], 255);
    EXPECT_EQ(h->at(20, 100)[0], 255);
    EXPECT_EQ(h->at(280, 100)[3], 0);

    // An output that is a FIFO, or a link to one, is refused and stays.
    const std::string fifo = (home() / "fifo.png").string();
    testsupport::make_fifo(fifo);
    fs::create_symlink("fifo.png", home() / "to_fifo.png");
    for (const char* out : {"fifo.png", "to_fifo.jpg"}) {
        auto refused = testsupport::without_blocking([&] { return remove("ramp.png", out); }, {fifo});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Not a regular file: " + (home() / out).replace_extension(".png").string());
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

    // A link to a file stays a link; the file it names gets the result.
    fs::create_directories(home() / "real");
    testsupport::write_file(home() / "real" / "linked.png", "old");
    fs::create_symlink("real/linked.png", home() / "linked.png");
    auto linked = remove("ramp.png", "linked.png");
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_TRUE(fs::is_symlink(home() / "linked.png"));
    EXPECT_TRUE(image::load_image((home() / "real" / "linked.png").string()));

    // Once loaded, the model stays even when the file goes.
    fs::remove(model);
    testsupport::write_file(model, "replaced");
    EXPECT_TRUE(remove("ramp.png", "again.png"));
}

}  // namespace
