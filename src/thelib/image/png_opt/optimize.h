#pragma once
// The lossless PNG optimiser: reductions of colour type and bit depth, a
// search over row-filter strategies, libdeflate compression. Every metadata
// chunk is kept; the output is never interlaced.
#include <string>
#include <string_view>

#include "thelib/base/result.h"

namespace project::thelib::png_opt {

// The re-encoded file, whether or not it is smaller. `repaired`, when given,
// tells whether the input had faults that the re-encoding leaves out.
Result<std::string> optimize(std::string_view png, bool* repaired = nullptr);

enum class Outcome {
    optimised,  // the re-encoded file: smaller than the input, or the input's faults repaired
    kept,       // the input's own bytes: re-encoding would not make it smaller
};

// Optimises `input` into `output`, which may be the input itself. The result
// replaces `output` whole through a temporary file beside it and carries the
// input's permission bits and access and modification times. When the
// re-encoded file is not smaller and the input had no faults to repair,
// `output` gets the input's bytes instead, and an input optimised onto itself
// is left untouched.
Result<Outcome> optimize_file(const std::string& input, const std::string& output);

}  // namespace project::thelib::png_opt
