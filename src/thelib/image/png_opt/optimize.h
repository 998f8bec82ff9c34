#pragma once
// The lossless PNG optimiser: reductions of colour type and bit depth, a
// search over row-filter strategies, libdeflate compression. Every metadata
// chunk is kept; the output is never interlaced.
#include <string>
#include <string_view>

#include "thelib/base/result.h"

namespace project::thelib::png_opt {

// The re-encoded file, whether or not it is smaller.
Result<std::string> optimize(std::string_view png);

// Optimises `input` into `output`, which may be the input itself. The result
// replaces `output` whole through a temporary file beside it and carries the
// input's permission bits and access and modification times.
Status optimize_file(const std::string& input, const std::string& output);

}  // namespace project::thelib::png_opt
