/*
 * Writes a file by way of a hidden temporary beside it. create makes the temporary, the caller
 * writes to its descriptor (write_all carries on after short writes and EINTR), and commit syncs,
 * closes and renames it over the target. A TempBeside that is not committed removes its temporary
 * when destroyed; a move hands that duty to the new object.
 */
#include "thelib/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "thelib/file_path.h"

namespace project::thelib::temp_file {

Result<TempBeside> TempBeside::create(const std::string& target) {
    const auto parent = file_path::parent_of(target).value_or("");
    const auto name = file_path::file_name_of(target).value_or("file");
    for (int attempt = 0; attempt < 16; ++attempt) {
        // For target "data.json" this is ".data.json.<first 8 characters of a new UUID>.part";
        // O_EXCL makes a name already taken fail with EEXIST, which retries with a new name up to
        // 16 times.
        const std::string path = file_path::join(parent, "." + name + "." + file_path::new_uuid_v4().substr(0, 8) + ".part");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return TempBeside(path, target, fd);
        if (errno != EEXIST) return fail(last_os_error());
    }
    return fail(os_error_text(EEXIST));
}

TempBeside::TempBeside(TempBeside&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)), fd_(other.fd_.release()), done_(other.done_) {
    other.done_ = true;
}

TempBeside::~TempBeside() {
    if (done_) return;
    fd_.reset();
    ::unlink(path_.c_str());
}

Status TempBeside::commit() {
    if (::fsync(fd_.get()) != 0) return fail(last_os_error());
    if (auto st = fd_.close(); !st) return st;
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(last_os_error());
    done_ = true;
    return {};
}

Status write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace project::thelib::temp_file
