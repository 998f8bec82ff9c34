/*
 * Linux file primitives: copying content, ranges and metadata between descriptors, copying a file
 * into a sealed memfd, exchanging two paths atomically, resolving paths, and moving to the trash
 * through GIO. The copies try copy_file_range first and fall back to sendfile and then to plain
 * read/write loops when the kernel refuses a pair of descriptors or reports nothing from a file
 * with no size. Failures come back as Status or Result carrying last_os_error text.
 */
#include "thelib/platform/files.h"

#include <cerrno>
#include <climits>
#include <string_view>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include <gio/gio.h>

#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"

namespace project::thelib::platform {

namespace {

// Most bytes asked for in one kernel call (1 GiB); the loops repeat until end of input.
constexpr std::size_t kChunk = 1 << 30;
// Larger writes are slower on this kernel, not faster.
constexpr std::size_t kBlock = 128 * 1024;

using Fd = UniqueFd;

// errno values that mean the kernel's fast path cannot serve this pair of descriptors, as opposed
// to an I/O failure; they switch to a slower path instead of failing.
bool kernel_refused(int err) {
    return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL || err == EPERM ||
           err == EBADF;
}

// copy_file_range first; sendfile, then plain reads and writes, only where
// the kernel refuses the faster path for this pair of files.
Status copy_data(int in, int out) {
    // Mode only moves forward, range to send to rw, never back.
    enum class Mode { range, send, rw } mode = Mode::range;
    bool copied_any = false;
    std::vector<char> buf;
    for (;;) {
        ssize_t n = 0;
        switch (mode) {
        case Mode::range: n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0); break;
        case Mode::send: n = ::sendfile(out, in, nullptr, kChunk); break;
        case Mode::rw: {
            // Allocated on first use, so the kernel paths never allocate.
            if (buf.empty()) buf.resize(kBlock);
            n = ::read(in, buf.data(), buf.size());
            // Repeats short writes until the whole block read is out; EINTR retries the same
            // write.
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return fail(last_os_error());
                done += w;
            }
            break;
        }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            // copy_file_range falls back to sendfile and sendfile to read/write; an error in
            // read/write mode is final.
            if (mode != Mode::rw && kernel_refused(errno)) {
                mode = mode == Mode::range ? Mode::send : Mode::rw;
                continue;
            }
            return fail(last_os_error());
        }
        if (n == 0) {
            // Files of virtual file systems report no size to the kernel's copy paths.
            if (!copied_any && mode != Mode::rw) {
                mode = Mode::rw;
                continue;
            }
            // Zero after some bytes were copied, or in read/write mode, is the real end of input.
            return {};
        }
        copied_any = true;
    }
}

// Every attribute, or only those of the user's namespace.
void copy_xattrs(int in, int out, bool user_only) {
    // A size of 0 asks only for the length of the name list; zero or an error means nothing to
    // copy.
    ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    // The list may change between the two calls; an error or empty result then copies nothing.
    size = ::flistxattr(in, names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (std::size_t i = 0; i < static_cast<std::size_t>(size);) {
        const char* name = names.data() + i;
        // Names are NUL-separated; the index steps past this one and its terminator before any
        // continue.
        i += std::char_traits<char>::length(name) + 1;
        // A name shorter than five characters gives a shorter substring and so never matches.
        if (user_only && std::string_view(name).substr(0, 5) != "user.") continue;
        ssize_t len = ::fgetxattr(in, name, nullptr, 0);
        // Attributes that vanish or cannot be read are skipped.
        if (len < 0) continue;
        value.resize(static_cast<std::size_t>(len));
        len = ::fgetxattr(in, name, value.data(), value.size());
        if (len < 0) continue;
        ::fsetxattr(out, name, value.data(), static_cast<std::size_t>(len), 0);  // where the file system allows
    }
}

// Metadata the destination's file system or owner cannot take is skipped.
bool metadata_refused(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EROFS; }

}  // namespace

Status copy_content(int in, int out) { return copy_data(in, out); }

void copy_user_xattrs(int in, int out) { copy_xattrs(in, out, true); }

// Returns the bytes copied, fewer than length when input ends first; in is read from offset by
// explicit position, while out is written at its current position.
Result<std::uint64_t> copy_range(int in, std::uint64_t offset, std::uint64_t length, int out) {
    std::uint64_t done = 0;
    bool kernel = true;
    std::vector<char> buf;
    while (done < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kChunk));
        ssize_t n;
        if (kernel) {
            // copy_file_range advances this local copy only; done is the real progress, so the
            // offset is rebuilt each pass.
            auto off = static_cast<off64_t>(offset + done);
            n = ::copy_file_range(in, &off, out, nullptr, want, 0);
            if (n < 0 && errno != EINTR && kernel_refused(errno)) {
                kernel = false;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(kBlock);
            n = ::pread(in, buf.data(), std::min(want, buf.size()), static_cast<off_t>(offset + done));
            // EINTR sets w to 0, so put does not advance and the same write is retried.
            for (ssize_t w = 0, put = 0; n > 0 && put < n; put += w) {
                w = ::write(out, buf.data() + put, static_cast<std::size_t>(n - put));
                if (w < 0 && errno == EINTR) w = 0;
                else if (w < 0) return fail(last_os_error());
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) {
            // Files of virtual file systems report no size to the kernel's copy path.
            if (kernel && done == 0) {
                kernel = false;
                continue;
            }
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

Status copy_metadata(int in, const struct stat& st, int out) {
    // Attributes of every namespace are tried; each one refused is skipped silently.
    copy_xattrs(in, out, false);
    // Only permission bits, including setuid, setgid and sticky, are applied; file-type bits are
    // masked off.
    if (::fchmod(out, st.st_mode & 07777) != 0 && !metadata_refused(errno)) return fail(last_os_error());
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0 && !metadata_refused(errno)) return fail(last_os_error());
    return {};
}

Result<UniqueFd> sealed_copy(int in) {
    // Memory-backed, close-on-exec file created with sealing allowed, so the seals below can be
    // added.
    Fd mem(::memfd_create("quillmarsh-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!mem) return fail(last_os_error());
    // Copies from in's current position to its end.
    TRY(copy_data(in, mem.get()));
    // After sealing, the contents can no longer be written, grown or shrunk, and no seal can be
    // removed; the rewind lets readers start at byte 0, since the copy left the offset at the end.
    if (::fcntl(mem.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0 ||
        ::lseek(mem.get(), 0, SEEK_SET) != 0)
        return fail(last_os_error());
    return mem;
}

Result<bool> exchange(const std::string& a, const std::string& b) {
#ifndef RENAME_EXCHANGE
    constexpr unsigned RENAME_EXCHANGE = 1u << 1;
#endif
    // Called through syscall directly; true means the two existing paths swapped places in one
    // step.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    // false reports that this kernel or file system cannot exchange, so the caller can take
    // another way; any other error fails.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
    return fail(last_os_error());
}

Result<std::string> canonical(const std::string& path) {
    // An embedded NUL would silently cut the C string short, so such a path is refused as EINVAL.
    if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
    // realpath with a null buffer allocates the result, freed here after copying.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return fail(last_os_error());
    std::string out(resolved);
    std::free(resolved);
    return out;
}

Status trash(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(std::move(message));
}

}  // namespace project::thelib::platform
