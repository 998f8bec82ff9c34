// Start-up to a painted first page, and resident memory when idle.
//   bench_startup <quillmarsh> [runs] [<browser> <url>]
// Needs an X display (bench/startup/run starts Xvfb when there is none). Each
// run starts the application with a fresh HOME and XDG directories, polls the
// screen until the window shows more than a blank fill, then waits for the
// process to settle and reads VmRSS of it and of its direct children. With a
// browser (WebKitGTK's MiniBrowser) and the address of the same interface,
// the two start in alternate rounds and the ratios are printed. Paint is
// looked for below the browser's tool bar, in the same area for both.
// Before Xlib, which defines Status as a macro.
#include "thelib/platform/platform.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A field of /proc/<pid>/status in KiB ("VmRSS", "RssAnon").
long status_kib(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return 0;
}

// The area searched for paint: the page, below a browser's tool bar.
constexpr int kTop = 64, kWidth = 800, kHeight = 600;

// Distinct pixel values in the page area, up to a cap.
std::size_t colours(Display* d) {
    const int width = kWidth, height = kHeight - kTop;
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, kTop, width, height, AllPlanes, ZPixmap);
    if (!img) return 0;
    std::unordered_set<unsigned long> seen;
    for (int y = 0; y < height && seen.size() < 64; y += 4)
        for (int x = 0; x < width && seen.size() < 64; x += 4) seen.insert(XGetPixel(img, x, y));
    XDestroyImage(img);
    return seen.size();
}

struct Run {
    double paint_ms = -1;
    long app_kib = 0, app_anon_kib = 0, children_kib = 0;
};

Run run_once(Display* d, const std::vector<std::string>& command) {
    Run r;
    const fs::path home = fs::temp_directory_path() / ("qm-bench-" + std::to_string(getpid()) + "-" +
                                                       std::to_string(Clock::now().time_since_epoch().count()));
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
        env_text.emplace_back(v);
    }
    for (auto [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                             {"XDG_CACHE_HOME", "cache"}}) {
        fs::create_directories(home / sub);
        env_text.push_back(std::string(name) + "=" + (home / sub).string());
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    while (Clock::now() - t0 < std::chrono::seconds(30)) {
        if (colours(d) > 16) {
            r.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    r.app_kib = status_kib(pid, "VmRSS");
    r.app_anon_kib = status_kib(pid, "RssAnon");
    for (const auto& p : project::thelib::platform::list_processes())
        if (p.ppid == pid) r.children_kib += status_kib(p.pid, "VmRSS");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // The next run starts on a blank screen.
    for (int i = 0; i < 400 && colours(d) > 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::error_code ec;
    fs::remove_all(home, ec);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
    std::vector<double> paint, app, anon, all;
};

// One run into the series; false when nothing was painted.
bool measure(Display* d, const std::vector<std::string>& command, const char* label, int round, Series& s) {
    Run r = run_once(d, command);
    if (r.paint_ms < 0) {
        std::fprintf(stderr, "%s run %d: no paint within 30 s\n", label, round);
        return false;
    }
    std::printf("%s run %d: first paint %.0f ms, idle RSS %.1f MiB (%.1f MiB anonymous; with web view processes %.1f MiB)\n",
                label, round, r.paint_ms, r.app_kib / 1024.0, r.app_anon_kib / 1024.0,
                (r.app_kib + r.children_kib) / 1024.0);
    std::fflush(stdout);
    s.paint.push_back(r.paint_ms);
    s.app.push_back(r.app_kib / 1024.0);
    s.anon.push_back(r.app_anon_kib / 1024.0);
    s.all.push_back((r.app_kib + r.children_kib) / 1024.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

void summary(const char* label, int runs, const Series& s) {
    std::printf("%s, median of %d: start-up to first paint %.0f ms; idle RSS %.1f MiB (%.1f MiB anonymous), "
                "%.1f MiB with the web view processes\n",
                label, runs, median(s.paint), median(s.app), median(s.anon), median(s.all));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: bench_startup <quillmarsh> [runs] [<browser> <url>]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "bench_startup: no X display\n");
        return 1;
    }
    if (colours(d) > 16) {
        std::fprintf(stderr, "bench_startup: the screen is not blank; use an empty display\n");
        return 1;
    }
    const std::vector<std::string> app = {argv[1]};
    std::vector<std::string> browser;
    if (argc == 5) browser = {argv[3], argv[4]};
    Series ours, theirs;
    for (int i = 0; i < runs; ++i) {
        if (!measure(d, app, "quillmarsh", i + 1, ours)) return 1;
        if (!browser.empty() && !measure(d, browser, "browser", i + 1, theirs)) return 1;
    }
    summary("quillmarsh", runs, ours);
    if (!browser.empty()) {
        summary("browser", runs, theirs);
        std::printf("ratio to the browser: first paint %.2f; idle RSS %.2f, with the web view processes %.2f\n",
                    median(ours.paint) / median(theirs.paint), median(ours.app) / median(theirs.app),
                    median(ours.all) / median(theirs.all));
    }
    XCloseDisplay(d);
    return 0;
}
