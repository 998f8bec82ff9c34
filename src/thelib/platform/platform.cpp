/*
 * Answers questions about the running Linux system and its user from environment variables, the
 * password database, uname and small /proc and /etc files, and starts detached programs. Most
 * lookups fall back instead of failing: an unset variable or an unreadable file passes to the next
 * source, then to nothing or "unknown". read_small is the shared reader for those system files.
 * spawn_detached forks twice and uses a close-on-exec pipe, so the caller learns whether exec
 * succeeded without this process ever becoming the program's parent.
 */
#include "thelib/platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "thelib/base/fd_read.h"
#include "thelib/base/os_error.h"
#include "thelib/base/unique_fd.h"

namespace project::thelib::platform {

namespace {

// A small file of the system's (/proc, /etc), read whole; nothing when it cannot be read.
std::optional<std::string> read_small(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // Passes 1 << 20 (1 MiB) as read_all's limit; a failed read, like a failed open, gives nothing
    // rather than an error.
    auto text = fd_read::read_all(fd.get(), 1 << 20);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::string name() { return "linux"; }

std::string arch() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return u.machine;
}

std::vector<std::string> os_version_command() { return {"lsb_release", "-a"}; }

std::optional<std::string> home_dir() {
    // An empty HOME counts as unset, so HOME="" falls through to the password entry of the real
    // user id.
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::string> data_dir() {
    // Only an absolute XDG_DATA_HOME is taken; a relative or empty value is ignored, as the XDG
    // base directory rules require, and ~/.local/share is used.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return std::string(x);
    auto home = home_dir();
    if (!home) return std::nullopt;
    std::string dir = *home;
    // Adds a slash only when one is missing, so HOME=/ gives /.local/share rather than
    // //.local/share.
    if (!dir.ends_with('/')) dir += '/';
    return dir + ".local/share";
}

Result<std::string> exe_path() {
    char buf[PATH_MAX + 1];
    // readlink writes no terminating NUL, so the returned count n gives the string its length.
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0) return fail(last_os_error());
    return std::string(buf, static_cast<std::size_t>(n));
}

// Exec'ing this link starts the image the kernel already has mapped, not whatever now sits at the
// program's original path.
const char* own_image_path() { return "/proc/self/exe"; }

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        // Only entries whose whole name is a positive decimal number are processes; "self",
        // "cpuinfo" and "123abc" leave end on a non-NUL character and are skipped.
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        const auto text = read_small(std::string("/proc/") + e->d_name + "/stat");
        // A process can exit between readdir and this read; its entry is then skipped.
        if (!text || text->empty()) continue;
        const std::string line = text->substr(0, text->find('\n'));
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        auto open = line.find('(');
        // rfind takes the last ')', so for "12 (a) (b) S 1" the name is "a) (b" and parsing
        // resumes at " S 1".
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        ProcessInfo info;
        info.pid = static_cast<int>(pid);
        info.name = line.substr(open + 1, close - open - 1);
        const char* rest = line.c_str() + close + 1;
        char state = 0;
        int ppid = 0;
        // After the name come the one-letter state and the parent id: " S 1" gives state 'S' and
        // ppid 1; a line that does not match is skipped.
        if (std::sscanf(rest, " %c %d", &state, &ppid) != 2) continue;
        info.ppid = ppid;
        out.push_back(std::move(info));
    }
    closedir(d);
    return out;
}

// SIGKILL cannot be caught or ignored; false when kill fails, for example for a process that is
// gone or belongs to another user.
bool kill_process(int pid) { return ::kill(pid, SIGKILL) == 0; }

int current_pid() { return static_cast<int>(::getpid()); }

Status random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // getrandom may return fewer bytes than asked, so the pointer and remaining size advance
        // by n until size is 0; EINTR retries, and a size of 0 returns at once.
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Signal 0 only checks: success, or EPERM for another user's process, means it exists. Ids of 0 or
// below are refused because kill would then target a process group.
bool process_exists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string os_version() {
    // An unreadable file becomes empty text, so the loop is skipped and the kernel release is
    // answered.
    const std::string text = read_small("/etc/os-release").value_or("");
    for (std::size_t at = 0; at < text.size();) {
        // The last line may lack a newline; find then gives npos and min clamps end to the text's
        // size.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string v = line.substr(11);
        // Strips one matching pair of quotes: VERSION_ID="22.04" gives 22.04, while a value with
        // an unmatched quote is kept as it stands.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
        if (!v.empty()) return v;
    }
    utsname u{};
    if (uname(&u) == 0) return u.release;
    return "unknown";
}

std::optional<std::string> locale() {
    const char* value = nullptr;
    // Takes the first of these that is set and non-empty, so an empty LC_ALL does not hide LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return std::nullopt;
    // language[_territory][.codeset][@modifier]
    std::string tag(value);
    // Drops the codeset and modifier: "de_DE.UTF-8@euro" becomes "de_DE", and the loop below makes
    // it "de-DE".
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (auto& c : tag)
        if (c == '_') c = '-';
    return tag;
}

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("no program to start");
    std::vector<char*> args;
    // execv does not modify its arguments; the const_cast only fits its char* const[] parameter.
    // argv's strings must outlive the fork.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    // O_CLOEXEC makes a successful exec close the write end, so the parent reads end of file and
    // no error number.
    if (pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error());
    const pid_t middle = fork();
    if (middle < 0) {
        const int e = errno;
        close(report[0]);
        close(report[1]);
        return fail(os_error_text(e));
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on.
        close(report[0]);
        // The middle child forks the real child and exits at once; the grandchild is then
        // reparented away from this process, which never has to reap it.
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            // Marks every descriptor from 3 up close-on-exec, so the program inherits only
            // standard input, output and error.
            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            execv(args[0], args.data());
        }
        // The exec or the second fork failed: report why.
        if (child <= 0) {
            // A child reaching here got 0 from fork and had execv return; errno is saved before
            // write can change it, and 127 is the exit code for a program that could not run.
            const int e = errno;
            (void)!write(report[1], &e, sizeof e);
            _exit(127);
        }
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    // Reaps the middle child, which exits right after its fork, so this wait is short.
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t n;
    do {
        // Blocks until the grandchild's exec closes the last write end (end of file) or an error
        // number is written; the middle child's copy closed when it exited.
        n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A full int means the start failed, for example ENOENT for a missing program; an empty read
    // means exec succeeded.
    if (n == static_cast<ssize_t>(sizeof child_errno)) return fail(os_error_text(child_errno));
    return {};
}

}  // namespace project::thelib::platform
