/*
 * Reads from a descriptor, retrying interrupted calls: read_up_to fills a buffer until it is full
 * or the file ends, and read_all drives it in 64 KiB steps up to one byte past its limit.
 */
#include "thelib/base/fd_read.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "thelib/base/os_error.h"

namespace project::thelib::fd_read {

Result<std::size_t> read_up_to(int fd, char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Result<std::string> read_all(int fd) { return read_all(fd, SIZE_MAX - 1); }

Result<std::string> read_all(int fd, std::size_t limit) {
    // Limit 10 gives most 11, so an 11-byte result means the file is longer than the limit;
    // SIZE_MAX is kept as is so the addition cannot overflow.
    const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(std::min(static_cast<std::size_t>(st.st_size), most));
    char buf[1 << 16];
    while (data.size() < most) {
        const std::size_t want = std::min(sizeof buf, most - data.size());
        const std::size_t n = TRY(read_up_to(fd, buf, want));
        data.append(buf, n);
        // A short count from read_up_to means the end of the file.
        if (n < want) break;
    }
    return data;
}

}  // namespace project::thelib::fd_read
