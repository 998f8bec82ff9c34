#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commands/command_router.h"
#include "test_env.h"
#include "thelib/image.h"

namespace {

using project::thelib::image::Image;
namespace image = project::thelib::image;
using project::commands::command_router::route;
namespace fs = std::filesystem;
using Json = project::thelib::json::Json;

const std::string kToolId = "tool.model.briaai_rmbg";

class RemoveBackground : public testsupport::FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        model = home() / "models" / "rmbg.onnx";
        fs::create_directories(model.parent_path());
    }

    // The stand-in model: alpha follows the mean of the three channels.
    void write_good_model() {
        const std::string cmd = "/usr/bin/python3 " QUILLMARSH_SOURCE_DIR "/tests/support/make_rmbg_model.py '" +
                                model.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    void put_png(const Image& img, const std::string& name) {
        auto png = image::encode_png(img);
        ASSERT_TRUE(png) << png.error();
        testsupport::write_file(home() / name, std::string(png->begin(), png->end()));
    }

    Json request(int id, const std::string& in, const std::string& out) {
        return testsupport::action_request(id, "file.image.remove_background",
                                           {{"input_file", (home() / in).string()}, {"output_file", (home() / out).string()}});
    }

    testsupport::IpcRun run(const std::vector<Json>& requests, std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("STUB_MODEL", model.string());
        return testsupport::run_ipc(requests, env);
    }

    // Makes the model tool known to this process's catalogue.
    void install_model_tool() { setenv("STUB_MODEL", model.string().c_str(), 1); }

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

TEST_F(RemoveBackground, AlphaFollowsTheMaskAndRemovalsTakeTurns) {
    write_good_model();
    put_png(ramp(), "ramp.png");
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

    const auto r = run({request(1, "ramp.png", "out/result.jpg"), request(2, "halves.png", "out/halves")});
    const std::string out = (home() / "out" / "result.png").string();
    ASSERT_TRUE(r.by_id(1).contains("ok")) << r.by_id(1).dump() << r.stderr_text;
    EXPECT_EQ(Json::parse(r.by_id(1)["ok"].get<std::string>()),
              (Json{{"content", out}, {"message", ""}, {"output_paths", {out}}, {"status", "ok"}}));
    ASSERT_TRUE(r.by_id(2).contains("ok")) << r.by_id(2).dump();
    EXPECT_FALSE(fs::exists(home() / "out" / "result.jpg"));
    // Loaded once, used twice.
    std::size_t loads = 0;
    for (std::size_t at = 0; (at = r.stderr_text.find("AI Model loaded: " + kToolId, at)) != std::string::npos; ++at) ++loads;
    EXPECT_EQ(loads, 1u);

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
}

TEST_F(RemoveBackground, ModelMissingThenCorruptThenRepaired) {
    put_png(ramp(), "ramp.png");
    auto missing = run({request(1, "ramp.png", "cut.png")});
    EXPECT_EQ(missing.by_id(1)["err"], "Tool `" + kToolId + "` not available, please install it first.");
    EXPECT_FALSE(fs::exists(home() / "cut.png"));

    // In this process: a corrupt file fails with the runtime's own text and
    // leaves the holder empty, so the repaired file loads next time.
    install_model_tool();
    testsupport::write_file(model, "not a model");
    const Json params = {{"input_file", (home() / "ramp.png").string()}, {"output_file", (home() / "cut.png").string()}};
    auto corrupt = route("file.image.remove_background", params);
    ASSERT_FALSE(corrupt);
    EXPECT_FALSE(corrupt.error().empty());
    EXPECT_EQ(corrupt.error().find("Failed to remove background"), std::string::npos) << corrupt.error();
    EXPECT_FALSE(fs::exists(home() / "cut.png"));

    write_good_model();
    auto repaired = route("file.image.remove_background", params);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(fs::exists(home() / "cut.png"));
}

TEST_F(RemoveBackground, RuntimeLibraryMissingIsAnError) {
    write_good_model();
    put_png(ramp(), "ramp.png");
    auto r = run({request(1, "ramp.png", "cut.png")}, {{"QUILLMARSH_ONNXRUNTIME_LIB", (home() / "none.so").string()}});
    ASSERT_TRUE(r.by_id(1).contains("err"));
    EXPECT_TRUE(r.by_id(1)["err"].get<std::string>().starts_with("ONNX Runtime is not available")) << r.by_id(1).dump();
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
