/*
 * Reads a whole file into a string and writes a string over a file, looping on short reads and
 * writes and retrying EINTR; failures return the system's error text.
 */
#include "thelib/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "thelib/os_error.h"
#include "thelib/unique_fd.h"

namespace project::thelib::file_io {

Result<std::string> read_all(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error());
    std::string data;
    // 64 KiB on the stack per call; data grows by appending each chunk read.
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_os_error());
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

Status write_all(const std::string& path, std::string_view data) {
    // Truncation happens at open, so a failure part way through leaves a shortened file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(last_os_error());
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_os_error());
        done += static_cast<std::size_t>(n);
    }
    // The close status is returned, so an error reported only at close is not lost.
    return fd.close();
}

}  // namespace project::thelib::file_io
