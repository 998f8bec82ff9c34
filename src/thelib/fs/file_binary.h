#pragma once
// Cutting a file into numbered parts and putting them back together.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::file_binary {

// name + "." + n with at least three digits: a.bin.001, a.bin.1000.
std::string part_name(std::string_view name, std::uint64_t n);

// Writes <stem>.<ext>.001, .002, ... into the output directory; answers them in order.
Result<std::vector<std::string>> split_in_bytes(const std::string& input, std::uint64_t chunk_size,
                                                const std::string& output_dir);
// Appends the parts in order into the output, which replaces any file there
// only once every part has been copied. Refuses an output that is one of the parts.
Result<std::string> join_in_bytes(const std::vector<std::string>& parts, const std::string& output);

// Whether both paths exist and name the same file (links followed).
bool same_file(const std::string& a, const std::string& b);

}  // namespace project::thelib::file_binary
