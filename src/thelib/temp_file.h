#pragma once
// The spelling of earlier code for the toolkit's atomic file (thelib/file_io.h).
#include <cstddef>
#include <string_view>

#include "thelib/file_io.h"

namespace project::thelib::temp_file {

using TempBeside = file_io::AtomicFile;

inline Status write_all(int fd, const char* data, std::size_t size) {
    return file_io::write_all(fd, std::string_view(data, size));
}

}  // namespace project::thelib::temp_file
