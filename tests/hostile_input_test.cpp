// Requests a function script could send to do harm: texts that name no path,
// special files where a regular file is meant, patterns that never end, and
// the leftovers of writes that a crash cut short.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/actions.h"
#include "command_check.h"
#include "config/structures.h"
#include "support/log_capture.h"
#include "test_env.h"
#include "thelib/fs/file_io.h"

using namespace testsupport;

namespace {

const std::string kInvalid = "Invalid argument (os error 22)";

class Hostile : public FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        sandbox = home() / "sandbox";
        fs::create_directories(sandbox);
        write_file(victim(), "precious");
        write_file(sandbox / "data.bin", "0123456789");
    }
    std::string victim() const { return (sandbox / "victim.txt").string(); }
    std::string in(const std::string& name) const { return (sandbox / name).string(); }
    // The names in the sandbox, sorted.
    std::vector<std::string> listing(const fs::path& dir) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void make_fifo(const std::string& path) const { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
    fs::path sandbox;
};

// A process id that no process has: a child that has been reaped.
int dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(Hostile, TextsThatNameNoPathAreRefused) {
    const std::string nul(1, '\0');
    struct Case {
        std::string action;
        Json params;
    } cases[] = {
        {"file.binary.split", {{"input_file", in("data.bin")}, {"chunk_size", 4}, {"output_dir", victim() + nul + "/x"}}},
        {"files.clear", {{"input_paths", {victim() + nul + "/x.tmp"}}, {"includes", {{"name_patterns", {"\\.tmp$"}}}}}},
        {"file.binary.join", {{"input_file", victim() + nul + "/p.001"}}},
        {"path.make_unused_path", {{"input_file", victim() + nul + "/x"}}},
        {"file.write", {{"output_file", victim() + nul + "/x"}, {"content", "overwritten"}}},
        {"file.count_files", {{"input_paths", {victim() + nul + "/x"}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_text(c.action, c.params), error_text(kInvalid)) << c.action;
        EXPECT_EQ(read_file(victim()), "precious") << c.action;
    }
    EXPECT_EQ(listing(sandbox), (std::vector<std::string>{"data.bin", "victim.txt"}));
}

TEST_F(Hostile, SpecialFilesAreRefusedWithoutBlocking) {
    make_fifo(in("pipe"));
    write_file(sandbox / "p.001", "one");
    make_fifo(in("p.002"));
    fs::create_directories(sandbox / "parts");
    make_fifo((sandbox / "parts" / "data.bin.001").string());
    struct Case {
        std::string action;
        Json params;
        std::string error;
    } cases[] = {
        {"file.write", {{"output_file", in("pipe")}, {"content", "x"}}, "Not a regular file: " + in("pipe")},
        {"file.binary.join", {{"input_file", in("p.001")}, {"output_file", in("joined")}},
         "Not a regular file: " + in("p.002")},
        {"file.binary.split", {{"input_file", in("data.bin")}, {"chunk_size", 4}, {"output_dir", in("parts")}},
         "Not a regular file: " + in("parts/data.bin.001")},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text(c.action, c.params), error_text(c.error)) << c.action;
    // The failed join left neither an output nor a temporary file.
    EXPECT_EQ(listing(sandbox), (std::vector<std::string>{"data.bin", "p.001", "p.002", "parts", "pipe", "victim.txt"}));
}

TEST_F(Hostile, PlainWritesLeaveExactlyTheNewBytes) {
    write_file(sandbox / "empty.txt", "");
    const std::pair<std::string, std::string> cases[] = {
        {victim(), "new"},          // over a longer file
        {in("empty.txt"), "full"},  // over an empty one
        {in("fresh.txt"), "made"},  // a new file
        {victim(), ""},             // down to nothing
    };
    for (const auto& [path, text] : cases) {
        ASSERT_TRUE(project::thelib::file_io::replace_file(path, text)) << path;
        EXPECT_EQ(read_file(path), text) << path;
    }
}

TEST_F(Hostile, PatternsThatBacktrackWithoutEndFail) {
    std::string text;
    // Each search stays under the match limit; the many of them together take far longer than the
    // time bound on any machine, so the bound ends the call.
    for (int i = 0; i < 4000; ++i) text += std::string(20, 'a') + "b";
    EXPECT_EQ(route_text("text.regex.find_all", {{"text", text}, {"pattern", "(?:a|a)*c|b"}}),
              error_text("pattern error: match limit exceeded"));
}

// The first atomic write into a folder in the process sweeps it: leftovers of
// dead writers go, whatever their target; one whose writer may run stays.
TEST_F(Hostile, TemporariesOfDeadWritersGoWithTheNextWrite) {
    const int dead = dead_pid();
    const std::string stale = "joined.quillmarsh-" + std::to_string(dead) + "-00000000abcd.tmp";
    const std::string live = "joined.quillmarsh-1-00000000abcd.tmp";  // init is running: its writer may be too
    const std::string other = "other.quillmarsh-" + std::to_string(dead) + "-00000000abcd.tmp";
    for (const auto& name : {stale, live, other}) write_file(sandbox / name, "half");
    write_file(sandbox / "p.001", "one");
    write_file(sandbox / "p.002", "two");
    EXPECT_EQ(route_text("file.binary.join", {{"input_file", in("p.001")}, {"output_file", in("joined")}}),
              ok_text(nullptr, {in("joined")}));
    EXPECT_EQ(read_file(sandbox / "joined"), "onetwo");
    EXPECT_EQ(listing(sandbox), (std::vector<std::string>{"data.bin", "joined", live, "p.001", "p.002", "victim.txt"}));

    // Later writes into the folder do not list it again.
    write_file(sandbox / other, "half");
    ASSERT_TRUE(project::thelib::file_io::replace_file(victim(), "new"));
    EXPECT_EQ(listing(sandbox),
              (std::vector<std::string>{"data.bin", "joined", live, other, "p.001", "p.002", "victim.txt"}));

    // The settings documents' leftovers go when they are loaded at start.
    const fs::path settings = app_data() / "settings" / "user";
    fs::create_directories(settings);
    write_file(settings / "ui.json", "{\"a\": 1}");
    write_file(settings / ("ui.json.quillmarsh-" + std::to_string(dead) + "-0000000000ff.tmp"), "{\"a\":");
    auto doc = project::config::structures::AppConfig::new_("user", "ui");
    ASSERT_TRUE(doc.load_from_file());
    EXPECT_EQ(listing(settings), (std::vector<std::string>{"ui.json"}));
}

TEST_F(Hostile, ASecondWriterInTheProcessKeepsTheFirstWritersTemporary) {
    namespace file_io = project::thelib::file_io;
    auto first = file_io::AtomicFile::create(victim());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->write("first"));
    // The second writer's clean-up of leftovers must not take the first one's file.
    auto second = file_io::AtomicFile::create(victim());
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(fs::exists(first->temp_path()));
    ASSERT_TRUE(second->write("second"));
    ASSERT_TRUE(second->commit(file_io::AtomicFile::Sync::no));
    EXPECT_EQ(read_file(victim()), "second");
    ASSERT_TRUE(first->commit(file_io::AtomicFile::Sync::no));
    EXPECT_EQ(read_file(victim()), "first");
    EXPECT_EQ(listing(sandbox), (std::vector<std::string>{"data.bin", "victim.txt"}));
}

// The folder is swept once in the process: a leftover whose writer was
// running then stays after that writer dies, until the target's own sweep.
TEST_F(Hostile, LeftoversSeenWhileTheirWriterRunsStayUntilTheTargetsSweep) {
    namespace file_io = project::thelib::file_io;
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string seen = "victim.txt.quillmarsh-" + std::to_string(writer) + "-00000000beef.tmp";
    write_file(sandbox / seen, "half");
    ASSERT_TRUE(file_io::replace_file(victim(), "one"));
    EXPECT_TRUE(fs::exists(sandbox / seen)) << "its writer is running";

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(file_io::replace_file(victim(), "two"));
    EXPECT_TRUE(fs::exists(sandbox / seen)) << "the folder was swept already";
    file_io::remove_stale_temps(victim());
    EXPECT_EQ(read_file(victim()), "two");
    EXPECT_EQ(listing(sandbox), (std::vector<std::string>{"data.bin", "victim.txt"}));
}

// A write that runs out of space sweeps the folder and tries once more: the
// leftover of a dead writer that fills a small file system goes. Runs in a
// child with a mount namespace of its own, where it mounts a 1 MiB tmpfs.
TEST_F(Hostile, AWriteOutOfSpaceSweepsTheFolderAndTriesAgain) {
    namespace file_io = project::thelib::file_io;
    const fs::path small = sandbox / "small";
    fs::create_directories(small);
    const int dead = dead_pid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(77);
        const std::string target = (small / "out.bin").string();
        // The first write sweeps the empty folder; the leftover comes after it.
        if (!file_io::replace_file(target, "first")) ::_exit(1);
        const std::string leftover = "out.bin.quillmarsh-" + std::to_string(dead) + "-00000000f00d.tmp";
        {
            std::ofstream f(small / leftover, std::ios::binary);
            f << std::string(800u << 10, 'x');
        }
        auto written = file_io::replace_file(target, std::string(500u << 10, 'y'));
        if (!written) ::_exit(2);
        if (fs::exists(small / leftover) || fs::file_size(target) != (500u << 10)) ::_exit(3);
        // With nothing left to sweep, the failure is the system's.
        auto full = file_io::replace_file((small / "big.bin").string(), std::string(900u << 10, 'z'));
        if (full || full.error().find("No space left on device") == std::string::npos) ::_exit(4);
        ::_exit(fs::file_size(target) == (500u << 10) && !fs::exists(small / "big.bin") ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the first write, 2: the write out of space, 3: the leftover stayed, "
                                         "4: the failure without leftovers, 5: the file after it";
}

TEST_F(Hostile, LoggedParametersAreCut) {
    LogCapture log(spdlog::level::info);
    const std::string params = project::thelib::json::dump({{"text", std::string(100000, 'x')}});
    ASSERT_TRUE(project::app::actions::route("log.info", params));
    const auto line_with = [&](const std::string& text) {
        for (const auto& l : log.lines())
            if (l.find(text) != std::string::npos) return l;
        return std::string();
    };
    for (const char* start : {"action route: action: log.info, args: {", "log.info: Object {"}) {
        const std::string line = line_with(start);
        ASSERT_FALSE(line.empty()) << start << "\n" << log.dump().substr(0, 300);
        EXPECT_LT(line.size(), 4200u) << start;
        EXPECT_TRUE(line.ends_with(" bytes)")) << line.substr(line.size() - 40);
    }
    EXPECT_TRUE(line_with("action route: action: log.info").ends_with("... (" + std::to_string(params.size()) + " bytes)"));
}

}  // namespace
