#pragma once
// ONNX Runtime 1.18 through its C API. The shared library is opened at first
// use (QUILLMARSH_ONNXRUNTIME_LIB in the environment names another file); only
// the few entries called here are declared, by their slots in the API table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::onnx_runtime {

struct TensorInfo {
    std::string name;
    int element_type = 0;  // 1 is float32
    std::vector<std::int64_t> dims;
};

struct Output {
    std::vector<std::int64_t> dims;
    std::vector<float> data;
};

// An inference session with its inputs and outputs; lives until released.
class Session {
public:
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;

    // Loads the model file into a session with the runtime's default options.
    static Result<Session> create(const std::string& model_path);

    const std::vector<TensorInfo>& inputs() const { return inputs_; }
    const std::vector<TensorInfo>& outputs() const { return outputs_; }

    // Runs the model with one float32 input over the caller's buffer and
    // answers the named float32 output, which must lie in CPU memory.
    Result<Output> run(const std::string& input_name, std::vector<float>& input, const std::vector<std::int64_t>& shape,
                       const std::string& output_name);

private:
    Session() = default;
    void* session_ = nullptr;
    std::vector<TensorInfo> inputs_;
    std::vector<TensorInfo> outputs_;
};

// The library's version text, loading it when needed.
Result<std::string> version();

}  // namespace project::thelib::onnx_runtime
