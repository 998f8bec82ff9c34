/*
 * Implements OutputDir, which writes archive entries below one directory held open as a
 * descriptor. open creates that directory and keeps its descriptor. dir creates and opens each
 * subdirectory relative to it with mkdirat and openat, refuses links, and caches the last chain it
 * opened. write_file takes its parent from dir and streams a Source into a file_io::Replacement
 * that is committed only after all data is written; failure formats, logs and answers the error
 * text the other methods report.
 */
#include "thelib/archive/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "thelib/base/os_error.h"
#include "thelib/fs/file_io.h"
#include "thelib/fs/file_path.h"
#include "thelib/text/json.h"
#include "thelib/text/log.h"

namespace project::thelib::extract {

namespace {

constexpr std::size_t kBuffer = 64 * 1024;

}  // namespace

// The object exists before the directory so that failure can build the error text; root_ is filled
// in only on success.
Result<OutputDir> OutputDir::open(const std::string& dir, std::string_view log_target) {
    OutputDir out(dir, UniqueFd(), log_target);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    if (ec) return fail(out.failure("Failed to create directory", dir, os_error_text(ec)));
    out.root_ = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.root_) return fail(out.failure("Failed to create directory", dir, last_os_error()));
    return out;
}

std::string OutputDir::failure(std::string_view what, const std::string& path, const std::string& why) const {
    std::string text = std::string(what) + " " + json::quoted(path) + ": " + why;
    log::error(target_, "{}", text);
    return text;
}

std::string OutputDir::path_of(const std::vector<std::string>& parts, std::size_t count) const {
    std::string out = dir_;
    for (std::size_t i = 0; i < count; ++i) out = file_path::join(out, parts[i]);
    return out;
}

// A count of 0 means the output directory itself. Each component is created when missing, with
// EEXIST tolerated, then opened with O_NOFOLLOW and O_DIRECTORY, so a symlink or file in its place
// fails. Example: parts ["a", "b", "c"] with count 2 opens "a", then "a/b".
Result<int> OutputDir::dir(const std::vector<std::string>& parts, std::size_t count) {
    if (count == 0) return root_.get();
    // Consecutive files in one directory reuse the last chain. The descriptor answered belongs to
    // the cache and is closed when a different chain is opened, so it must not be kept across
    // another call.
    if (cached_fd_ && count == cached_.size() && std::equal(cached_.begin(), cached_.end(), parts.begin()))
        return cached_fd_.get();
    UniqueFd current;
    int at = root_.get();
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(at, parts[i].c_str(), 0777) != 0 && errno != EEXIST)
            return fail(failure("Failed to create directory", path_of(parts, count), last_os_error()));
        UniqueFd next(::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return fail(failure("Failed to create directory", path_of(parts, count), last_os_error()));
        // Each intermediate descriptor is closed once the next is open, so at most two are held at
        // a time.
        current = std::move(next);
        at = current.get();
    }
    cached_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    cached_fd_ = std::move(current);
    return cached_fd_.get();
}

// Written through the toolkit's writer relative to the entry's directory: a
// temporary file renamed over the name once the data is complete and checked.
Status OutputDir::write_file(const std::vector<std::string>& parts, const Source& source, mode_t mode) {
    const std::string target = path_of(parts, parts.size());
    // A name that sanitised to no components names no file and fails with EISDIR.
    if (parts.empty()) return fail(failure("Failed to create file", target, os_error_text(EISDIR)));
    const int parent = TRY(dir(parts, parts.size() - 1));
    const std::string& name = parts.back();
    const std::string parent_path = path_of(parts, parts.size() - 1);
    // Leftovers of a killed extraction go first, swept once per directory.
    if (swept_.insert(parent_path).second) file_io::remove_stale_temps_at(parent, parent_path, {});
    auto file = file_io::Replacement::begin_at(parent, parent_path, name, mode);
    if (!file) return fail(failure("Failed to create file", target, file.error()));
    // 64 KiB copy buffer; the loop ends when the source answers 0.
    std::vector<char> buf(kBuffer);
    for (;;) {
        auto n = source(buf.data(), buf.size());
        if (!n) return fail(failure("Failed to copy file", target, n.error()));
        if (*n == 0) break;
        if (auto w = file->write(std::string_view(buf.data(), *n)); !w)
            return fail(failure("Failed to copy file", target, w.error()));
    }
    // Until commit the data is only in the temporary file, so any early return leaves nothing
    // under the target name.
    if (auto c = file->commit(); !c) return fail(failure("Failed to create file", target, c.error()));
    return {};
}

}  // namespace project::thelib::extract
