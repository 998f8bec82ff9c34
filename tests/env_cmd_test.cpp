/*
 * Tests, through the command router, the env.*, array.get, semver.compare and url.open actions.
 * Each reply is compared as text against ok_text or error_text. The FreshHome fixture supplies the
 * home and app data directories that the env facts must report. UrlOpen points QUILLMARSH_OPENER
 * at a stub and clears the stub's control variables afterwards. OddParams reuses that setup to
 * send every listed action malformed parameters and checks that no action throws.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "support/command_check.h"
#include "support/desktop_stub.h"
#include "support/test_env.h"

using namespace testsupport;

namespace {

class EnvCmd : public FreshHome {};

TEST_F(EnvCmd, Facts) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    // env.arch accepts null parameters as well as an empty object, and its value must match the
    // machine field from uname.
    EXPECT_EQ(route_text("env.platform", Json::object()), ok_text("linux"));
    EXPECT_EQ(route_text("env.arch", nullptr), ok_text(u.machine));
#ifdef NDEBUG
    EXPECT_EQ(route_text("env.is_debug", Json::object()), ok_text(false));
#else
    EXPECT_EQ(route_text("env.is_debug", Json::object()), ok_text(true));
#endif
    EXPECT_EQ(route_text("env.app_data_dir", Json::object()), ok_text(app_data().string()));
    EXPECT_EQ(route_text("env.home_dir", Json::object()), ok_text(home().string()));
}

TEST(ArrayGet, PicksOneElement) {
    const Json a = {10, 20, 30};
    // Negative indices count from the end: with three elements, -1 gives 30 and -3 gives 10, while
    // -4 is out of range. Both ends of the signed 64-bit range are out of range, but one past its
    // maximum, like 1.0, "1" and null, is rejected as not an integer. The array is checked before
    // the index, so a null array with no index reports the array.
    struct Case {
        Json params;
        std::string reply;
    } cases[] = {
        {{{"array", a}, {"index", 1}}, ok_text(20)},
        {{{"array", a}, {"index", -1}}, ok_text(30)},
        {{{"array", a}, {"index", -3}}, ok_text(10)},
        {{{"array", a}, {"index", -4}}, error_text("Index out of range")},
        {{{"array", a}, {"index", 3}}, error_text("Index out of range")},
        {{{"array", Json::array()}, {"index", 0}}, error_text("Index out of range")},
        {{{"array", Json::array()}, {"index", -1}}, error_text("Index out of range")},
        {{{"array", a}, {"index", Json::parse("-9223372036854775808")}}, error_text("Index out of range")},
        {{{"array", a}, {"index", Json::parse("9223372036854775807")}}, error_text("Index out of range")},
        {{{"array", a}, {"index", Json::parse("9223372036854775808")}}, error_text("`index` must be an integer")},
        {{{"array", a}, {"index", 1.0}}, error_text("`index` must be an integer")},
        {{{"array", a}, {"index", "1"}}, error_text("`index` must be an integer")},
        {{{"array", a}, {"index", nullptr}}, error_text("`index` must be an integer")},
        {{{"array", a}}, error_text("`index` is required")},
        {{{"array", {{"k", 1}}}, {"index", 0}}, error_text("`array` must be an array")},
        {{{"array", nullptr}}, error_text("`array` must be an array")},
        {{{"index", 0}}, error_text("`array` is required")},
        {{{"array", Json::array({{{"nested", {1, "two"}}}})}, {"index", 0}}, ok_text({{"nested", {1, "two"}}})},
        {{{"array", {"text", nullptr}}, {"index", -1}}, ok_text(nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text("array.get", c.params), c.reply) << c.params.dump();
}

// Versions are compared by number, so 2.10 is greater than 2.9 and 1.2 equals 1.2.0; text before
// the number is allowed. Operators are accepted as symbols or letters, but "==" is not. Both
// versions are checked before the operator, so "10" reports a bad format even with the operator
// "nope", and an array version2 is reported before the missing operator.
TEST(SemverCompare, AsksTheVersionRule) {
    struct Case {
        Json params;
        std::string reply;
    } cases[] = {
        {{{"version1", "1.2"}, {"version2", "1.2.0"}, {"operator", "="}}, ok_text(true)},
        {{{"version1", "release 2.10"}, {"version2", "2.9"}, {"operator", "gt"}}, ok_text(true)},
        {{{"version1", "1.2.3"}, {"version2", "1.2.4"}, {"operator", "!="}}, ok_text(true)},
        {{{"version1", "1.2.3"}, {"version2", "1.2.3"}, {"operator", "ne"}}, ok_text(false)},
        {{{"version1", "1.2.3"}, {"version2", "1.2.3"}, {"operator", "=="}}, error_text("Invalid operator")},
        {{{"version1", "10"}, {"version2", "1.0"}, {"operator", "nope"}}, error_text("Invalid version format")},
        {{{"version1", "1.0"}, {"version2", "1.0"}}, error_text("`operator` is required")},
        {{{"version1", "1.0"}, {"version2", "1.0"}, {"operator", nullptr}}, error_text("`operator` must be a string")},
        {{{"version2", 2}}, error_text("`version1` is required")},
        {{{"version1", 1}, {"version2", "1.0"}, {"operator", "="}}, error_text("`version1` must be a string")},
        {{{"version1", "1.0"}, {"operator", "="}}, error_text("`version2` is required")},
        {{{"version1", "1.0"}, {"version2", Json::array()}}, error_text("`version2` must be a string")},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text("semver.compare", c.params), c.reply) << c.params.dump();
}

// Each test starts with the stub as the opener and ends with the opener and the stub's output and
// status variables unset, so settings made inside one test do not leak into the next.
class UrlOpen : public FreshHome {
protected:
    void SetUp() override {
        FreshHome::SetUp();
        setenv("QUILLMARSH_OPENER", opener.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUILLMARSH_OPENER");
        unsetenv("STUB_OUT");
        unsetenv("STUB_ERR");
        unsetenv("STUB_STATUS");
        FreshHome::TearDown();
    }
    StubOpener opener;
};

TEST_F(UrlOpen, HandsTheTextToTheOpener) {
    // The URL reaches the opener unchanged, spaces and query included, and even text that looks
    // like an option is passed as given. The opener's standard output, trimmed, becomes the third
    // part of the reply.
    EXPECT_EQ(route_text("url.open", {{"url", "https://example.org/a b?c=1&d"}}), ok_text("https://example.org/a b?c=1&d"));
    setenv("STUB_OUT", "  opened\n", 1);
    EXPECT_EQ(route_text("url.open", {{"url", "--help"}}), ok_text("--help", {}, "opened"));
    // The stub records one line per call, so the two calls above appear in order.
    EXPECT_EQ(opener.calls(), "https://example.org/a b?c=1&d\n--help\n");

    // A non-zero exit status turns the opener's trimmed standard error into the error text.
    setenv("STUB_ERR", "no handler\n", 1);
    setenv("STUB_STATUS", "4", 1);
    EXPECT_EQ(route_text("url.open", {{"url", "x"}}), error_text("no handler"));
    EXPECT_EQ(route_text("url.open", {{"url", nullptr}}), error_text("`url` must be a string"));
    EXPECT_EQ(route_text("url.open", {{"url", 3}}), error_text("`url` must be a string"));
    EXPECT_EQ(route_text("url.open", Json::object()), error_text("`url` is required"));
}

TEST_F(UrlOpen, DoesNotWaitForWhatTheOpenerLaunched) {
    // Like a browser started by the opener: it keeps the output pipes open long after the opener ends.
    const std::string pid_file = (home() / "launched.pid").string();
    // The script backgrounds a 30-second sleep that inherits its output pipes, writes that sleep's
    // pid to a file, and exits at once.
    write_file(home() / "launcher", "#!/bin/sh\nsleep 30 &\necho $! > '" + pid_file + "'\necho launched\n");
    fs::permissions(home() / "launcher", fs::perms::owner_all);
    setenv("QUILLMARSH_OPENER", (home() / "launcher").c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(route_text("url.open", {{"url", "https://example.org"}}), ok_text("https://example.org", {}, "launched"));
    // The limit is well under the sleep's 30 seconds, so waiting for the pipes to close would fail
    // the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Kills the leftover sleep so it does not outlive the test.
    if (int pid = std::atoi(read_file(pid_file).c_str()); pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace

namespace {

// Parameters of any shape give a reply or an error text, never an exception.
class OddParams : public UrlOpen {};

TEST_F(OddParams, NoActionThrows) {
    // Points the session bus address at a path that doesn't exist, so no action in this loop
    // reaches the user's bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-no-bus", 1);
    const char* actions[] = {
        "file.read", "file.write", "file.copy", "file.rename", "path.rename", "file.get_name", "file.get_extension",
        "path.exists", "path.relative.with_home_dir", "path.absolute.with_home_dir", "path.split", "path.read",
        "path.make_unused_path", "path.locate", "path.locate.app_data_dir", "path.join", "dir.list",
        "path.new_temp_file_path", "path.delete", "env.platform", "env.arch", "env.is_debug", "env.app_data_dir",
        "env.home_dir", "array.get", "semver.compare", "url.open",
    };
    // Covers null, scalars, empty and mixed arrays, an empty object, and an object whose known
    // fields all have the wrong types.
    const Json shapes[] = {nullptr, 5, "text", Json::array(), Json::array({1, "a"}), Json::object(),
                           {{"input_paths", {{{"a", nullptr}}}}, {"parts", {nullptr}}, {"array", 1}, {"url", {1}}}};
    for (const char* action : actions)
        for (const auto& params : shapes) {
            try {
                (void)project::commands::command_router::route(action, params);
            } catch (const std::exception& e) {
                ADD_FAILURE() << action << " " << params.dump() << ": " << e.what();
            }
        }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The only url shape tried is not a string, so the opener must never have been started.
    EXPECT_EQ(opener.calls(), "");
}

}  // namespace
