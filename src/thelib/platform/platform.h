#pragma once
// The one place that knows the operating system (Linux, freedesktop).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "thelib/base/result.h"

namespace project::thelib::platform {

// "linux"
std::string name();
// The machine's architecture as the kernel names it ("x86_64", "aarch64").
std::string arch();
// The program and arguments that print the OS version.
std::vector<std::string> os_version_command();

// $HOME, else the password database; nothing when neither knows.
std::optional<std::string> home_dir();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::string> data_dir();
// /proc/self/exe
Result<std::string> exe_path();
// A path that starts the running program's own image, even once its file has
// been replaced (an update) or removed.
const char* own_image_path();

struct ProcessInfo {
    int pid = 0;
    int ppid = 0;
    std::string name;
};
// A snapshot of the process table.
std::vector<ProcessInfo> list_processes();
// Signal 9; answers whether it was delivered.
bool kill_process(int pid);
int current_pid();
// Fills the buffer from the system's random source (getrandom).
Status random_bytes(void* out, std::size_t size);
// Whether a process of that id is running (another user's included).
bool process_exists(int pid);

// VERSION_ID of /etc/os-release, else the kernel release.
std::string os_version();
// The user's locale as a BCP-47 tag ("en-US") from LC_ALL, LC_MESSAGES or LANG;
// nothing for "C", "POSIX" or none.
std::optional<std::string> locale();
// Starts the program as a grandchild in its own session, so it is no child
// of this process; answers once it has been exec'd (or why it could not be).
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace project::thelib::platform
