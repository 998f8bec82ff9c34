// PATH import from the login shell, the start-up line and the kill of child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "main/startup.h"
#include "test_env.h"
#include "thelib/platform/platform.h"

using namespace project;
namespace fs = std::filesystem;

// The process environment, handed to posix_spawn so the child inherits it.
extern char** environ;

namespace {

// A fake login shell: a script that prints what the test wants.
std::string fake_shell(const testsupport::TempDir& dir, const std::string& body) {
    // The script is written into the temporary directory and made executable with mode 0755, so it
    // can be run as $SHELL.
    const fs::path p = dir / "fake-shell";
    testsupport::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
}

// Saves PATH and SHELL before each test and restores them afterwards, because the import rewrites
// PATH in this process. SHELL is unset again if it was absent at the start.
class PathImport : public ::testing::Test {
protected:
    void SetUp() override {
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        if (const char* s = std::getenv("SHELL")) saved_shell_ = s;
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        if (saved_shell_) setenv("SHELL", saved_shell_->c_str(), 1);
        else unsetenv("SHELL");
    }
    std::string saved_path_;
    std::optional<std::string> saved_shell_;
    testsupport::TempDir dir_;
};

}  // namespace

// env_listing returns the text between the first and second markers, with escape sequences
// stripped, and ignores anything after the second marker. Fewer than two markers give no listing.
// strip_ansi removes an OSC sequence ending in BEL, a CSI sequence, and a bare ESC together with
// its next byte.
TEST(EnvListing, ReadsBetweenTheFirstTwoMarkersOnly) {
    const std::string out =
        "banner\n_SHELL_ENV_DELIMITER_PATH=/x\n\x1b[31mFOO=bar\x1b[0m\n_SHELL_ENV_DELIMITER_tail_SHELL_ENV_DELIMITER_";
    EXPECT_EQ(main::fix_path_env::env_listing(out), "PATH=/x\nFOO=bar\n");
    EXPECT_FALSE(main::fix_path_env::env_listing("no markers"));
    EXPECT_FALSE(main::fix_path_env::env_listing("_SHELL_ENV_DELIMITER_ only one"));
    EXPECT_EQ(main::fix_path_env::strip_ansi("\x1b]0;title\x07" "a\x1b[2Kb\x1b" "Cc"), "abc");
}

TEST_F(PathImport, SetsOnlyPathToItsLastValueWithEqualsSigns) {
    // The fake shell checks that it is called with -ilc and with DISABLE_AUTO_UPDATE=true, exiting
    // with 3 or 4 otherwise. It then prints a banner before the markers and two PATH lines between
    // them.
    setenv("SHELL",
           fake_shell(dir_, "[ \"$1\" = -ilc ] || exit 3\n[ \"$DISABLE_AUTO_UPDATE\" = true ] || exit 4\n"
                            "echo 'welcome banner'\nprintf '_SHELL_ENV_DELIMITER_'\n"
                            "echo 'PATH=/first'\necho 'NOT_PATH=1'\necho 'PATH=/a=b:/c'\necho 'no equals'\n"
                            "printf '_SHELL_ENV_DELIMITER_'")
               .c_str(),
           1);
    unsetenv("NOT_PATH");
    // Only PATH is imported. The last PATH line wins, its value keeps everything after the first
    // "=", NOT_PATH stays unset, and the line with no "=" is passed over.
    ASSERT_TRUE(main::fix_path_env::fix());
    EXPECT_STREQ(std::getenv("PATH"), "/a=b:/c");
    EXPECT_EQ(std::getenv("NOT_PATH"), nullptr);
}

TEST_F(PathImport, FailuresChangeNothing) {
    const std::string before = std::getenv("PATH");
    setenv("SHELL", fake_shell(dir_, "echo oops >&2; exit 1").c_str(), 1);
    // A shell that exits non-zero makes the import fail, with the shell's standard error as the
    // message.
    auto failed = main::fix_path_env::fix();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "oops\n");
    setenv("SHELL", fake_shell(dir_, "echo PATH=/nowhere").c_str(), 1);
    // Output without markers also fails, and the message is the shell's standard output.
    auto no_markers = main::fix_path_env::fix();
    ASSERT_FALSE(no_markers);
    EXPECT_EQ(no_markers.error(), "PATH=/nowhere\n");
    // A shell path that does not exist fails too. Across all three failures, PATH is left as it
    // was.
    setenv("SHELL", (dir_ / "missing-shell").c_str(), 1);
    EXPECT_FALSE(main::fix_path_env::fix());
    EXPECT_EQ(before, std::getenv("PATH"));
}

TEST_F(PathImport, AShellThatWaitsForInputCannotHangStartUp) {
    // Standard input is /dev/null, so a read ends at once; a shell that
    // sleeps is given up on.
    setenv("SHELL", fake_shell(dir_, "read line; printf '_SHELL_ENV_DELIMITER_PATH=/read\\n_SHELL_ENV_DELIMITER_'").c_str(), 1);
    // The shell's read hits end of input at once, so the script goes on to print the markers.
    ASSERT_TRUE(main::fix_path_env::fix());
    EXPECT_STREQ(std::getenv("PATH"), "/read");
    // PATH is restored here, so the failing call below starts from the saved value.
    setenv("PATH", saved_path_.c_str(), 1);
    setenv("SHELL", fake_shell(dir_, "sleep 30").c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    // fix_vars waits at most 300 ms here. The 30-second sleeper is abandoned, and the call fails
    // well within 5 seconds.
    EXPECT_FALSE(main::fix_path_env::fix_vars({"PATH"}, std::chrono::milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// With SHELL unset the login shell is /bin/zsh. On a system without it, the import fails with the
// OS error for a missing file.
TEST_F(PathImport, DefaultShellIsZsh) {
    unsetenv("SHELL");
    auto r = main::fix_path_env::fix();
    if (!fs::exists("/bin/zsh")) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    }
}

TEST(StartupLine, NamesPlatformArchitectureShellAndDirectory) {
    // The line names the platform, architecture, shell name and version, and the executable's
    // directory. The check depends on the exact separators, including the two spaces before "Exe
    // directory".
    const std::string line = main::startup::platform_line("test-shell", "1.2.3");
    EXPECT_TRUE(line.starts_with("Platform: linux ")) << line;
    EXPECT_NE(line.find(", Architecture: " + thelib::platform::arch() + ", test-shell version: 1.2.3,  Exe directory: /"),
              std::string::npos)
        << line;
}

TEST(Shutdown, KillsDirectChildrenOnly) {
    // The child starts a grandchild of its own, then waits.
    testsupport::TempDir dir;
    const std::string pidfile = (dir / "grandchild.pid").string();
    // The child shell starts a 60-second sleep in the background, records its pid and waits. The
    // grandchild therefore keeps running unless the kill reaches it too.
    const std::string script = "sleep 60 & echo $! > " + pidfile + "; wait";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t child = 0;
    // posix_spawn makes /bin/sh a direct child of the test process.
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Waits up to about 2 s for the grandchild's pid to be written.
    for (int i = 0; i < 200 && testsupport::read_file(pidfile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int grandchild = std::stoi(testsupport::read_file(pidfile));

    // on_window_destroyed must SIGKILL the direct child. The test reaps that child and checks the
    // signal that ended it.
    main::startup::on_window_destroyed();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // kill with signal 0 only checks that the grandchild still exists. It is then killed so it
    // does not outlive the test.
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild must survive";
    ::kill(grandchild, SIGKILL);
}
