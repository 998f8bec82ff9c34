#pragma once
// Reads from an open descriptor, interrupted calls retried. On failure the
// text is the system's and errno still holds its code. The file-system
// toolkit hands these on (file_io); the platform layer below it reads with
// them directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "thelib/base/result.h"

namespace project::thelib::fd_read {

// Reads until `size` bytes or the end of the file.
Result<std::size_t> read_up_to(int fd, char* buf, std::size_t size);
// The rest of the file.
Result<std::string> read_all(int fd);
// The rest of the file, but no more than `limit` bytes and one: a result
// longer than `limit` tells the caller that the file is.
Result<std::string> read_all(int fd, std::size_t limit);

}  // namespace project::thelib::fd_read
