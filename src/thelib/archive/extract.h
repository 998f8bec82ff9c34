#pragma once
// Where an archive's entries are written: below one open output directory,
// one component at a time, never following a link; a file appears under its
// name only once it is complete.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/base/result.h"
#include "thelib/base/unique_fd.h"

namespace project::thelib::extract {

// Fills the buffer and answers how much it filled; 0 at the end.
using Source = std::function<Result<std::size_t>(char* buf, std::size_t size)>;

class OutputDir {
public:
    // Creates the directory when missing. `log_target` names who reports failures.
    static Result<OutputDir> open(const std::string& dir, std::string_view log_target);

    // The directory made of the first `count` parts, created as needed; a link
    // or file in the way is refused.
    Result<int> dir(const std::vector<std::string>& parts, std::size_t count);
    // Writes the file named by parts from the source; mode before the umask.
    Status write_file(const std::vector<std::string>& parts, const Source& source, mode_t mode = 0666);
    // The path text of the first `count` parts below the output directory.
    std::string path_of(const std::vector<std::string>& parts, std::size_t count) const;
    // Logs "<what> "<path>": <why>" and answers that text.
    std::string failure(std::string_view what, const std::string& path, const std::string& why) const;

private:
    OutputDir(std::string dir, UniqueFd root, std::string_view log_target)
        : dir_(std::move(dir)), root_(std::move(root)), target_(log_target) {}
    std::string dir_;
    UniqueFd root_;
    std::string_view target_;
    std::vector<std::string> cached_;
    UniqueFd cached_fd_;
};

}  // namespace project::thelib::extract
