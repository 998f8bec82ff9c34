#include "thelib/platform/platform.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "thelib/os_error.h"

namespace project::thelib::platform {

std::string name() { return "linux"; }

std::string arch() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return u.machine;
}

std::vector<std::string> os_version_command() { return {"lsb_release", "-a"}; }

std::optional<std::string> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::string> data_dir() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return std::string(x);
    auto home = home_dir();
    if (!home) return std::nullopt;
    std::string dir = *home;
    if (!dir.ends_with('/')) dir += '/';
    return dir + ".local/share";
}

Result<std::string> exe_path() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0) return fail(last_os_error());
    return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        ProcessInfo info;
        info.pid = static_cast<int>(pid);
        info.name = line.substr(open + 1, close - open - 1);
        const char* rest = line.c_str() + close + 1;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(rest, " %c %d", &state, &ppid) != 2) continue;
        info.ppid = ppid;
        out.push_back(std::move(info));
    }
    closedir(d);
    return out;
}

bool kill_process(int pid) { return ::kill(pid, SIGKILL) == 0; }

int current_pid() { return static_cast<int>(::getpid()); }

}  // namespace project::thelib::platform
