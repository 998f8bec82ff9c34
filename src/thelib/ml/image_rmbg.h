#pragma once
// Background removal with the segmentation model of the model tool, run in
// ONNX Runtime; the model is loaded once and kept for the process.
#include <optional>
#include <string>

#include "thelib/base/poison.h"
#include "thelib/base/result.h"
#include "thelib/image/image.h"
#include "thelib/ml/onnx_runtime.h"

namespace project::thelib::image_rmbg {

inline constexpr const char* kModelTool = "tool.model.briaai_rmbg";

struct Model {
    onnx_runtime::Session session;
};

// Held from loading through inference, so removals never overlap.
extern Poisonable<std::optional<Model>> RMBG_MODEL;

// The image with the model's mask as its alpha channel.
Result<image::Image> remove_background(const image::Image& img);

// The pre- and post-processing around the model, for a session of any origin.
Result<image::Image> remove_with_session(onnx_runtime::Session& session, const image::Image& img);

}  // namespace project::thelib::image_rmbg
