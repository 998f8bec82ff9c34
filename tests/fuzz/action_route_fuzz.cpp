// A bounded random run over the three IPC command bodies: random and mutated
// requests for every registered action, in a sandbox of its own. Meant for a
// sanitizer build (address + undefined); a crash is the sanitizer's report, a
// call that takes longer than the watchdog's bound is reported as a hang.
//
//   fuzz_action_route [seconds=120] [seed=time]
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands/registry.h"
#include "main/invoke.h"
#include "thelib/text/json.h"

namespace {

namespace fs = std::filesystem;
using project::thelib::json::Json;

// The watchdog checks every 200 ms, so a hang is reported between 20 and about 20.2 seconds into a
// call.
constexpr auto kHangBound = std::chrono::seconds(20);

// Seeded once in main and drawn from only on the main thread, so the requests depend only on the
// seed and the action list, never on the replies.
std::mt19937_64 rng;
fs::path sandbox;  // holds home/ (HOME, XDG_DATA_HOME and every file a request names)

// n must be at least 1: with 0 the upper bound n - 1 wraps to the largest size_t.
std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
// True for draws 0 to percent - 1, so chance(80) holds for 80 of the 100 values, chance(0) never
// and chance(100) always.
bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps the bytes exactly, since b.bin holds a NUL and a 0xff byte.
    std::ofstream(p, std::ios::binary) << text;
}

// A small tree with the kinds of entries the handlers meet.
void populate() {
    const fs::path files = sandbox / "home" / "files";
    std::error_code ec;
    // Clears whatever earlier requests created, moved or deleted; the error_code form does not
    // throw when the tree is missing.
    fs::remove_all(files, ec);
    write(files / "a.txt", "alpha\nbeta\n");
    // The length is passed because the text starts with a NUL, which would otherwise end it at
    // once.
    write(files / "b.bin", std::string("\0\xff\x01", 3));
    write(files / "dir" / "sub" / "c.md", "# c");
    write(files / "dir" / "x.tmp", "tmp");
    write(files / "parts" / "p.bin.001", "one");
    write(files / "parts" / "p.bin.002", "two");
    write(files / "doc.json", R"({"a": [1, 2, {"b": null}]})");
    // dir/up points back at files, so a walk that follows links never reaches an end.
    fs::create_directory_symlink("..", files / "dir" / "up", ec);  // a cycle
    // A link whose target does not exist.
    fs::create_symlink("missing", files / "dangling", ec);
    ::mkfifo((files / "fifo").c_str(), 0600);
}

// Path texts inside the sandbox, plus the odd forms the handlers must survive.
std::string path_text() {
    static const char* names[] = {"a.txt", "b.bin", "dir", "dir/sub", "dir/sub/c.md", "dir/x.tmp", "parts/p.bin.001",
                                  "parts", "doc.json", "dir/up", "dangling", "fifo", "new", "new/deep/file.txt", "",
                                  "dir/", "a.txt.", ".hidden", "sp ace", "é😀.txt"};
    const fs::path files = sandbox / "home" / "files";
    // 80% of the time an absolute path under files; otherwise the bare name, which resolves there
    // too because main changes into files.
    std::string p = chance(80) ? (files / names[pick(std::size(names))]).string() : names[pick(std::size(names))];
    // An embedded NUL cuts the text short for any call that takes a C string.
    if (chance(10)) p += std::string(1, '\0') + "/x";
    if (chance(5)) p += "/";
    // Replaces the path with a tilde form; HOME points at the sandbox home, so it names the same
    // tree.
    if (chance(5)) p = "~/files/" + std::string(names[pick(std::size(names))]);
    return p;
}

std::string random_text(std::size_t max) {
    static const std::string alphabet = "ab.\\*+?()[]{}|^$-_/ 0123456789\n\t\"'";
    std::string out;
    // The length runs from 0 to max inclusive.
    const std::size_t n = pick(max + 1);
    for (std::size_t i = 0; i < n; ++i) {
        // About 3% of characters are a two-byte é and about 1% of the rest a random byte, which
        // need not form valid UTF-8; everything else comes from regex and path metacharacters,
        // digits and whitespace.
        if (chance(3)) out += "\xc3\xa9";
        else if (chance(1)) out += static_cast<char>(pick(256));
        else out += alphabet[pick(alphabet.size())];
    }
    return out;
}

Json random_value(int depth);

Json random_scalar() {
    switch (pick(9)) {
    case 0: return nullptr;
    case 1: return chance(50);
    // Ranges from -1000 to 999.
    case 2: return static_cast<std::int64_t>(pick(2000)) - 1000;
    // The full unsigned range, so about half the values exceed what a signed 64-bit integer holds.
    case 3: return static_cast<std::uint64_t>(rng());
    case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 5: return path_text();
    // Between 1 and 3000 bytes long.
    case 6: return std::string(pick(3000), 'a') + "b";
    default: return random_text(40);
    }
}

Json random_value(int depth) {
    // Beyond depth 3 only scalars come back, so containers nest at most four levels; below that
    // 40% of values are a container.
    if (depth > 3 || chance(60)) return random_scalar();
    Json out = chance(50) ? Json::array() : Json::object();
    // Up to four members; a repeated random key overwrites, so an object may end with fewer.
    const std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) {
        if (out.is_array()) out.push_back(random_value(depth + 1));
        else out[random_text(6)] = random_value(depth + 1);
    }
    return out;
}

// Keys the handlers read, with a value of the kind they expect most of the time.
Json random_params() {
    static const char* path_keys[] = {"input_file", "input_path", "output_file", "output_path", "output_dir",
                                      "input_dir", "dir", "file_path", "path", "parent_dir"};
    static const char* list_keys[] = {"input_paths", "paths", "parts"};
    static const char* text_keys[] = {"text", "pattern", "delimiter", "datetime", "url", "lang_code", "ext",
                                      "extension", "format", "content", "key", "value", "version1", "version2"};
    static const char* flag_keys[] = {"is_full_path", "ignore_file", "ignore_dir", "list_sub_names", "list_sub_paths",
                                      "ignore_error", "case_sensitive"};
    static const char* number_keys[] = {"chunk_size", "index", "limit"};
    Json p = Json::object();
    // One to six keys; a key drawn twice keeps its last value.
    const std::size_t n = 1 + pick(6);
    for (std::size_t i = 0; i < n; ++i) {
        switch (pick(7)) {
        // Each branch mostly gives the kind the key expects and sometimes any value, so handlers
        // also meet, say, a number where a path belongs.
        case 0: p[path_keys[pick(std::size(path_keys))]] = chance(85) ? Json(path_text()) : random_value(0); break;
        case 1: {
            Json list = Json::array();
            for (std::size_t k = pick(4); k > 0; --k) list.push_back(chance(90) ? Json(path_text()) : random_scalar());
            p[list_keys[pick(std::size(list_keys))]] = chance(90) ? list : random_value(0);
            break;
        }
        case 2: p[text_keys[pick(std::size(text_keys))]] = chance(80) ? Json(random_text(60)) : random_value(0); break;
        case 3: p[flag_keys[pick(std::size(flag_keys))]] = chance(80) ? Json(chance(50)) : random_scalar(); break;
        // pick returns size_t, so this stores an unsigned 0 to 63.
        case 4: p[number_keys[pick(std::size(number_keys))]] = chance(70) ? Json(pick(64)) : random_scalar(); break;
        case 5: {
            Json includes = {{"name_patterns", Json::array({random_text(8)})}, {"path_patterns", Json::array()}};
            p["includes"] = chance(80) ? includes : random_value(0);
            break;
        }
        default: p[random_text(8)] = random_value(0); break;
        }
    }
    return p;
}

std::string params_text(const Json& params) {
    std::string text = project::thelib::json::dump(params);
    // Four of the 40 draws damage the text: cut at a random point, a run of 0 to 299 '[' with
    // nothing closed, trailing words, or empty; the other 36 keep the dump intact.
    switch (pick(40)) {
    case 0: return text.substr(0, pick(text.size() + 1));  // cut short
    case 1: return std::string(pick(300), '[');
    case 2: return text + " trailing";
    case 3: return "";
    default: return text;
    }
}

std::vector<std::string> action_names() {
    std::vector<std::string> out;
    // Every registered command plus names the action route handles itself, a nonsense name and an
    // empty one; main picks among them uniformly.
    for (auto name : project::commands::registry::names()) out.emplace_back(name);
    // Built into the action route; "shell." programs are left out: they run whatever they are given.
    for (const char* name : {"is.dev", "log.info", "log.error", "open.dev_tools", "load.file.functions",
                             "tool.exe.x", "no.such.action", ""})
        out.emplace_back(name);
    return out;
}

// Shared by the main loop and the watchdog and touched only under mutex; busy is true only while a
// call runs, and since marks that call's start.
struct Watch {
    std::mutex mutex;
    std::string request;
    std::chrono::steady_clock::time_point since;
    bool busy = false;
};

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for a non-number, and the loop then runs no requests.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                                             : static_cast<unsigned long long>(std::random_device{}());
    rng.seed(seed);

    // mkdtemp rewrites the X's in place, hence a writable array.
    char tmpl[] = "/tmp/quillmarsh-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) return 2;
    sandbox = tmpl;
    const fs::path home = sandbox / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    ::setenv("QUILLMARSH_OPENER", "/bin/true", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // Built after HOME and XDG_DATA_HOME point into the sandbox, so every path a request can name
    // lies inside it.
    populate();
    // Relative path texts stay in the sandbox too.
    if (::chdir((home / "files").c_str()) != 0) return 2;

    const auto names = action_names();
    Watch watch;
    std::atomic<bool> done{false};
    std::atomic<int> hangs{0};
    // A call stuck past the bound cannot be stopped from here, so the watchdog prints the request
    // (at most 2000 characters) and ends the process with _Exit(3), which runs no destructors or
    // atexit handlers and leaves the sandbox on disk.
    std::thread watchdog([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard lock(watch.mutex);
            if (watch.busy && std::chrono::steady_clock::now() - watch.since > kHangBound) {
                ++hangs;
                std::fprintf(stderr, "fuzz: hang (> %llds): %s\n", static_cast<long long>(kHangBound.count()),
                             watch.request.substr(0, 2000).c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint64_t tried = 0, errors = 0, exceptions = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Rebuilt before the first request and after every 500, undoing what handlers changed.
        if (tried % 500 == 0) populate();
        // kind 0 (10%) goes to config_call, kind 1 (10%) to file_function_command_invoke, the
        // other 80% to action_call.
        const std::size_t kind = pick(10);
        std::string command, first, second;
        if (kind == 0) {
            static const char* scopes[] = {"ui", "file_function", "x"};
            static const char* actions[] = {"get", "set", "get_all", "set_all", "nope"};
            command = "config_call";
            // Split again at the '|'; no scope or action contains one, so the find always
            // succeeds.
            first = std::string(scopes[pick(3)]) + "|" + actions[pick(5)];
            // Half the time the body is an arbitrary value instead of handler-shaped parameters.
            second = params_text(chance(50) ? random_value(0) : random_params());
        } else {
            command = kind == 1 ? "file_function_command_invoke" : "action_call";
            first = names[pick(names.size())];
            second = params_text(random_params());
        }
        {
            // request and since are set before busy, under the lock the watchdog reads them with,
            // so it never times a stale start.
            std::lock_guard lock(watch.mutex);
            watch.request = command + " " + first + " " + second;
            watch.since = std::chrono::steady_clock::now();
            watch.busy = true;
        }
        project::Result<std::string> reply;
        try {
            if (command == "config_call") {
                const auto bar = first.find('|');
                reply = project::main::invoke::config_call(first.substr(0, bar), first.substr(bar + 1), second);
            } else if (command == "action_call") {
                reply = project::main::invoke::action_call(first, second);
            } else {
                reply = project::main::invoke::file_function_command_invoke(first, second);
            }
        } catch (const std::exception& e) {
            // The invoke handler answers these as "internal error"; worth a look all the same.
            ++exceptions;
            std::fprintf(stderr, "fuzz: exception %s: %s\n", e.what(), watch.request.substr(0, 2000).c_str());
        }
        {
            std::lock_guard lock(watch.mutex);
            // Cleared after an exception too, so time between calls is never counted as a hang.
            watch.busy = false;
        }
        // Counted apart from exceptions: an error reply is an ordinary answer to a bad request.
        if (!reply) ++errors;
        ++tried;
    }
    // The watchdog sees done within one 200 ms poll, so the join waits at most that long.
    done = true;
    watchdog.join();
    std::error_code ec;
    fs::remove_all(sandbox, ec);
    // "0 crashes" is fixed text: a crash ends the run through the sanitizer before this point.
    std::printf("fuzz: seed %llu, %llu inputs in %d s (%llu answered with an error), %llu exceptions, 0 crashes, %d hangs\n",
                seed, static_cast<unsigned long long>(tried), seconds, static_cast<unsigned long long>(errors),
                static_cast<unsigned long long>(exceptions), hangs.load());
    std::fflush(stdout);  // before the leak checker ends the process
    return 0;
}
