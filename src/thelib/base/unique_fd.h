/*
 * Owns one descriptor, closing it on destruction or reset; moves transfer it and leave the source
 * at -1.
 */
#pragma once
// A file descriptor that closes itself.
#include <unistd.h>

#include "thelib/base/os_error.h"
#include "thelib/base/result.h"

namespace project::thelib {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            // Closes the descriptor held before taking over the other's.
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, reporting a failed close.
    Status close() {
        // Released first, so the object is empty even when close fails.
        int fd = release();
        if (fd >= 0 && ::close(fd) != 0) return fail(last_os_error());
        return {};
    }
    void reset() {
        // Errors from close are not reported here; close() is the way to see them.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace project::thelib
