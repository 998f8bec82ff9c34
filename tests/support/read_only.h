#pragma once
// Runs a piece of work in a child process that sees a directory changed for
// it: read-only (a read-only bind mount in a mount namespace of its own when
// running as root, since root writes through permission bits; else the
// directories' write bits taken away for the run), or a small file system of
// its own (a tmpfs mounted there, as root only).
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The text the work answered after `prepare` succeeded in the child, or
// nothing when it did not (the view cannot be made here). A child that ends
// any other way answers a text saying so, which no test expects.
inline std::optional<std::string> in_child(const std::function<bool()>& prepare, const std::function<std::string()>& work) {
    int report[2];
    if (::pipe(report) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (!prepare()) std::_Exit(77);
        const std::string text = work();
        (void)!::write(report[1], text.data(), text.size());
        std::_Exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status) + ": " + text;
    return text;
}

// A mount namespace of the child's own, so what it mounts goes with it.
inline bool own_mounts() {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// `also_locked` are directories below `dir` that lose their write bits as well
// when not running as root.
inline std::optional<std::string> with_read_only(const std::string& dir, const std::function<std::string()>& work,
                                                 const std::vector<std::string>& also_locked = {}) {
    const bool root = ::geteuid() == 0;
    auto text = in_child(
        [&] {
            if (root)
                return own_mounts() && ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            ::chmod(dir.c_str(), 0555);
            for (const auto& d : also_locked) ::chmod(d.c_str(), 0555);
            return true;
        },
        work);
    if (!root) {
        ::chmod(dir.c_str(), 0755);
        for (const auto& d : also_locked) ::chmod(d.c_str(), 0755);
    }
    return text;
}

// `dir` (which must exist) holds a tmpfs of `size` ("8m") for the work.
inline std::optional<std::string> with_small_disk(const std::string& dir, const std::string& size,
                                                  const std::function<std::string()>& work) {
    const std::string options = "size=" + size;
    return in_child([&] { return own_mounts() && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0; },
                    work);
}

}  // namespace testsupport
