/*
 * Checks the shell action from several sides: turning JSON arguments into a program's argument
 * list, trimming output, the replies for success, failure and missing programs, bounds on captured
 * output, and how the console treats the programs it starts. Argument conversion is called
 * directly. Action replies go through route_text and are compared with the ok_text and error_text
 * shapes. The console tests start a separate console process and read its replies by request id.
 * The last test makes this process a subreaper, so it can wait for a program whose console was
 * killed.
 */
#include <chrono>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "command_check.h"
#include "commands/shell_cmd.h"
#include "console.h"
#include "test_env.h"
#include "thelib/proc/process.h"
#include "thelib/proc/shell.h"

using namespace testsupport;
using project::commands::shell_cmd::convert_args_to_strings;

namespace {

// Whole numbers print without a fraction: 2.0 gives "2" and 1e21 is written out in full. Negative
// zero keeps its sign, and nested arrays of any depth are flattened in order. A value that is not
// an array yields an empty list, not an error.
TEST(ShellArgs, ConvertsTextsNumbersAndNestedArrays) {
    struct Case {
        Json args;
        std::vector<std::string> out;
    } cases[] = {
        {Json::parse(R"(["a", 1, -2, 2.5, ["b", ["c"]]])"), {"a", "1", "-2", "2.5", "b", "c"}},
        {Json::parse(R"(["-i", ["a"], [["b"]], 7])"), {"-i", "a", "b", "7"}},
        {Json::parse(R"([2.0, 0.5, -3, 1e21, 1e2, 18446744073709551615, -0.0, 0.1])"),
         {"2", "0.5", "-3", "1000000000000000000000", "100", "18446744073709551615", "-0", "0.1"}},
        {Json::parse(R"(["with blank", "$HOME", "*", "a'b\"c", ""])"), {"with blank", "$HOME", "*", "a'b\"c", ""}},
        {Json::array(), {}},
        {"not an array", {}},
    };
    for (const auto& c : cases) {
        auto got = convert_args_to_strings(c.args);
        ASSERT_TRUE(got) << c.args.dump() << ": " << got.error();
        EXPECT_EQ(*got, c.out) << c.args.dump();
    }
    // Booleans, nulls and objects are refused even when nested, and the error quotes the offending
    // value as compact JSON.
    struct Refusal {
        Json args;
        std::string error;
    } refusals[] = {
        {Json::parse("[true]"), "Invalid type of command argument : true"},
        {Json::parse(R"(["a", null])"), "Invalid type of command argument : null"},
        {Json::parse(R"([["x", {"a": 1}]])"), "Invalid type of command argument : {\"a\":1}"},
    };
    for (const auto& r : refusals) {
        auto got = convert_args_to_strings(r.args);
        ASSERT_FALSE(got) << r.args.dump();
        EXPECT_EQ(got.error(), r.error);
    }
}

// Multi-byte Unicode white space is removed from both ends along with ASCII blanks, while white
// space inside the text is kept.
TEST(ShellRun, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(project::thelib::shell::trim_white_space("  word\n\n"), "word");
    EXPECT_EQ(project::thelib::shell::trim_white_space("\xe3\x80\x80\xc2\xa0 a b\t\xe2\x80\xa8"), "a b");
    EXPECT_EQ(project::thelib::shell::trim_white_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero width space is no white space
    EXPECT_EQ(project::thelib::shell::trim_white_space(" \n "), "");
}

// The part after "shell." names the program to run. On success the reply is trimmed standard
// output. A non-zero exit or a kill by signal gives an error carrying trimmed standard error.
// These cases expect an ok reply carrying that text whenever ignore_error is present, whether
// true, false or null. A string in place of an argument array runs the program with no arguments.
TEST(ShellRun, Actions) {
    const std::string missing = "No such file or directory (os error 2)";
    struct Case {
        std::string action;
        Json params;
        std::string reply;
    } cases[] = {
        {"shell.echo", Json::parse(R"({"arguments": ["a", 1, -2, 2.5, ["b", ["c"]]]})"), ok_text("a 1 -2 2.5 b c")},
        {"shell.echo", {{"arguments", "a b"}}, ok_text("")},
        {"shell.echo", {{"arguments", {true}}}, error_text("Invalid type of command argument : true")},
        {"shell.printf", {{"arguments", {"  word\n\n"}}}, ok_text("word")},
        {"shell.sh", {{"arguments", {"-c", "echo oops >&2; echo out; exit 1"}}}, error_text("oops")},
        {"shell.sh", {{"arguments", {"-c", "exit 3"}}}, error_text("")},
        {"shell.sh", {{"arguments", {"-c", "kill -9 $$"}}}, error_text("")},
        {"shell.sh", {{"arguments", {"-c", "echo oops >&2; exit 1"}}, {"ignore_error", false}}, ok_text("oops")},
        {"shell.sh", {{"arguments", {"-c", "echo oops >&2; exit 1"}}, {"ignore_error", nullptr}}, ok_text("oops")},
        {"shell.qm-no-such-program", Json::object(), error_text(missing)},
        {"shell.qm-no-such-program", {{"ignore_error", true}}, ok_text(missing)},
        {"shell.", Json::object(), error_text(missing)},
        {"shell.shell.echo", {{"arguments", {"twice"}}}, ok_text("twice")},
        // Arguments reach the program unchanged: no interpreter sees them.
        {"shell.echo", {{"arguments", {"$HOME", "*", "a;b", "`x`"}}}, ok_text("$HOME * a;b `x`")},
        // Standard input is /dev/null: cat ends at once.
        {"shell.cat", Json::object(), ok_text("")},
        // A flood on standard error cannot block the program.
        {"shell.sh", {{"arguments", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; echo done"}}}, ok_text("done")},
        {"shell.printf", {{"arguments", {"a\xff" "b"}}}, ok_text("a\xef\xbf\xbd" "b")},
    };
    for (const auto& c : cases) EXPECT_EQ(route_text(c.action, c.params), c.reply) << c.action << " " << c.params.dump();
}

// max_output bounds each stream on its own: 5000 bytes of output and 3000 of error are both kept
// at 1000 and flagged as cut.
TEST(ShellRun, OutputIsKeptUpToABound) {
    namespace process = project::thelib::process;
    process::Options options;
    options.max_output = 1000;
    auto out = process::run({"sh", "-c", "head -c 5000 /dev/zero; head -c 3000 /dev/zero >&2; echo end >&2"}, options);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->success());  // the rest was drained: the program ran to its end
    EXPECT_EQ(out->out.size(), 1000u);
    EXPECT_EQ(out->err.size(), 1000u);
    EXPECT_TRUE(out->out_cut);
    EXPECT_TRUE(out->err_cut);
    auto small = process::run({"echo", "x"}, options);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->out_cut);

    options.max_output = 4;
    // exec_command turns a non-zero exit into an error made of the kept standard error plus a note
    // of the bound, so 123456789 is reported as "1234".
    auto failed = project::thelib::shell::exec_command("sh", {"-c", "echo 123456789 >&2; exit 1"}, options);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "1234 (standard error cut at 4 bytes)");

    // A chatty program through the action: the reply says what was dropped.
    auto reply = project::commands::command_router::route("shell.head", {{"arguments", {"-c", std::to_string(process::kMaxOutput + 10), "/dev/zero"}}});
    ASSERT_TRUE(reply);
    // The action uses the default bound kMaxOutput. Asking head for 10 bytes more than that leaves
    // the content at exactly the bound and puts the cut note in the message.
    EXPECT_EQ(reply->content.get_ref<const std::string&>().size(), process::kMaxOutput);
    EXPECT_EQ(reply->message, "standard output cut at 67108864 bytes");
}

class ShellConsole : public FreshHome {};

TEST_F(ShellConsole, ReadsNoRequestsAndSurvivesDeepNesting) {
    // The child must not read the requests that follow on the console's standard input.
    auto run = run_ipc({action_request(1, "shell.cat", Json::object()),
                        action_request(2, "shell.echo", {{"arguments", {"after"}}})});
    EXPECT_EQ(run.by_id(1)["ok"], ok_text(""));
    EXPECT_EQ(run.by_id(2)["ok"], ok_text("after"));
    // Nesting deeper than the reader accepts is refused, not a crash.
    std::string deep = "{\"arguments\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    Json request = {{"id", 3}, {"command", "action_call"}, {"args", {{"action", "shell.echo"}, {"params", deep}}}};
    auto refused = run_ipc({request});
    // The console still ends normally, and only request 3 is answered with an err.
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_TRUE(refused.by_id(3).contains("err"));
}

TEST_F(ShellConsole, ProgramsDieWithAKilledConsole) {
    // Orphans come to this process, so that the program's end can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    setenv("SHELL", "/bin/false", 1);
    Console console;
    console.send(action_request(1, "shell.sleep", {{"arguments", {"120"}}}));

    using namespace std::chrono_literals;
    std::vector<pid_t> sleeping;
    // Polls for up to 20 s for a child named sleep. The console is killed before the count is
    // asserted, so a failed assert does not leave it running.
    for (auto until = std::chrono::steady_clock::now() + 20s; sleeping.empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        sleeping = children_named(console.pid(), "sleep");
    }
    console.kill(SIGKILL);
    ASSERT_EQ(sleeping.size(), 1u);

    int status = 0;
    pid_t reaped = 0;
    // Waits up to 10 s for the orphaned sleep, which this process can reap because it is the
    // subreaper. A sleep that is still alive is killed and reaped here, so no stray process is
    // left, and the assert below then fails.
    for (auto until = std::chrono::steady_clock::now() + 10s; reaped == 0 && std::chrono::steady_clock::now() < until;) {
        reaped = ::waitpid(sleeping[0], &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(10ms);
    }
    if (reaped == 0) {
        ::kill(sleeping[0], SIGKILL);
        ::waitpid(sleeping[0], nullptr, 0);
    }
    ASSERT_EQ(reaped, sleeping[0]) << "the program outlived the console";
    // The program must have ended by SIGKILL, long before its 120 s sleep would be over.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
