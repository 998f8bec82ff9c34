#pragma once
// Another writer that keeps cutting a file and writing it again while a test
// reads it: round by round the file is truncated and `keep(round)` of its
// bytes written back.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

class Rewriter {
public:
    Rewriter(std::string path, std::string whole, std::function<std::size_t(std::size_t round)> keep)
        : path_(std::move(path)), whole_(std::move(whole)), keep_(std::move(keep)), writer_([this] { run(); }) {}
    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;
    ~Rewriter() {
        done_ = true;
        writer_.join();
    }

private:
    void run() {
        for (std::size_t round = 0; !done_; ++round) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) continue;
            if (::write(fd, whole_.data(), keep_(round)) < 0) {}
            ::close(fd);
        }
    }

    const std::string path_, whole_;
    const std::function<std::size_t(std::size_t)> keep_;
    std::atomic<bool> done_ = false;
    std::thread writer_;  // last: it starts once the rest is set
};

}  // namespace testsupport
