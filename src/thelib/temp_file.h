#pragma once
// A file written beside its target under a temporary name and renamed over
// the target only when complete; dropped unfinished it removes itself.
#include <string>

#include "thelib/result.h"
#include "thelib/unique_fd.h"

namespace project::thelib::temp_file {

class TempBeside {
public:
    // Creates ".<name>.<random>.part" in the target's directory (mode 0666 before the umask).
    static Result<TempBeside> create(const std::string& target);
    TempBeside(TempBeside&& other) noexcept;
    TempBeside& operator=(TempBeside&&) = delete;
    ~TempBeside();

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Flushes to disk, closes and renames over the target.
    Status commit();

private:
    TempBeside(std::string path, std::string target, int fd) : path_(std::move(path)), target_(std::move(target)), fd_(fd) {}
    std::string path_, target_;
    UniqueFd fd_;
    bool done_ = false;
};

// Writes all of data to fd, retrying short writes.
Status write_all(int fd, const char* data, std::size_t size);

}  // namespace project::thelib::temp_file
