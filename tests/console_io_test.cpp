// The console's line reader and batched reply writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sstream>
#include "main/console_io.h"
#include "thelib/proc/process.h"
#include "console.h"
#include "test_env.h"


using project::main::console_io::LineReader;
using project::main::console_io::ReplyWriter;

namespace {

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        r = fds[0], w = fds[1];
    }
    ~Pipe() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
    void close_write() { ::close(w), w = -1; }
};

std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (std::size_t nl; (nl = text.find('\n', i)) != std::string::npos; i = nl + 1) out.push_back(text.substr(i, nl - i));
    EXPECT_EQ(i, text.size()) << "text after the last newline";
    return out;
}

}  // namespace

TEST(LineReader, SplitsAsGetlineDoes) {
    const std::string longline(700 * 1024, 'x');  // spans several read blocks
    const std::string other(300 * 1024, 'y');
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {"\r"}},
        {"a\n" + longline + "\nz", {"a", longline, "z"}},
        {longline + "\n" + other + "\nq\n" + longline, {longline, other, "q", longline}},
    };
    // Lines seen as views, and taken as texts of their own (long ones take the buffer).
    for (bool take : {false, true}) {
        for (const auto& c : cases) {
            Pipe p;
            std::thread feed([&] {
                std::string_view rest = c.input;
                while (!rest.empty()) rest.remove_prefix(static_cast<std::size_t>(::write(p.w, rest.data(), rest.size())));
                p.close_write();
            });
            LineReader reader(p.r);
            std::vector<std::string> got;
            for (std::string_view line; reader.next(line);) got.push_back(take ? reader.take(line) : std::string(line));
            feed.join();
            EXPECT_EQ(got, c.lines) << c.input.substr(0, 20) << (take ? " (taken)" : "");
        }
    }
}

// Long lines one after another, each larger than the reader's blocks, come whole.
TEST(LineReader, LongLinesOneAfterAnother) {
    const std::size_t big = (std::size_t(3) << 20) + 17;
    const std::string first(big, 'a'), second(big - 5000, 'b');
    Pipe p;
    std::thread feed([&] {
        for (const std::string* line : {&first, &second}) {
            std::string_view rest = *line;
            while (!rest.empty()) rest.remove_prefix(static_cast<std::size_t>(::write(p.w, rest.data(), rest.size())));
            EXPECT_EQ(::write(p.w, "\nc\n", 3), 3);
        }
        p.close_write();
    });
    LineReader reader(p.r);
    std::vector<std::string> got;
    for (std::string_view line; reader.next(line);) {
        std::string taken = reader.take(line);
        if (taken.size() < big / 2) {
            got.push_back(taken);
            continue;
        }
        got.push_back(taken.substr(0, 1) + std::to_string(taken.size()) +
                      (taken.find_first_not_of(taken[0]) == std::string::npos ? "" : " mixed"));
    }
    feed.join();
    const std::vector<std::string> want{"a" + std::to_string(big), "c", "b" + std::to_string(big - 5000), "c"};
    EXPECT_EQ(got, want);
}

TEST(LineReader, KnowsWhetherAWholeLineIsRead) {
    Pipe p;
    ASSERT_EQ(::write(p.w, "a\nb", 3), 3);
    LineReader reader(p.r);
    std::string_view line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_FALSE(reader.has_line());  // "b" waits for its newline
    ASSERT_EQ(::write(p.w, "\n", 1), 1);
    p.close_write();
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "b");
    EXPECT_FALSE(reader.next(line));
}

// Many threads answering at once: every line once, whole, and each thread's
// lines in the order it completed them.
TEST(ReplyWriter, ManyWritersLoseNothingAndKeepCompletionOrder) {
    Pipe p;
    std::string out;
    std::thread drain([&] { out = read_all(p.r); });
    constexpr int kThreads = 8, kEach = 5000;
    // Now and then a line longer than the pipe holds, written without the queue.
    auto pad = [](int i) { return static_cast<std::size_t>(i % 97) + (i % 500 == 0 ? 150000 : 0); };
    {
        ReplyWriter writer(p.w, 64, 1 << 20);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    writer.admit(10);
                    writer.reply("{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "," + std::string(pad(i), 'p') + "}", 10);
                }
            });
        for (auto& th : threads) th.join();
        writer.drain();
    }
    p.close_write();
    drain.join();
    auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), std::size_t{kThreads} * kEach);
    std::map<int, int> next;
    for (const auto& l : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.c_str(), "{\"t\":%d,\"i\":%d,", &t, &i), 2) << l;
        ASSERT_EQ(l.size(), l.find(",\"i\":") + 5 + std::to_string(i).size() + 1 + pad(i) + 1) << l.substr(0, 40);
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
}

// Admission stops at the bound until replies are written, and the reader is
// told before it waits.
TEST(ReplyWriter, AdmitWaitsForRoom) {
    Pipe p;
    ReplyWriter writer(p.w, 2, 1000);
    writer.admit(10);
    writer.admit(10);
    std::atomic<bool> admitted{false}, told{false};
    std::thread third([&] {
        writer.admit(10, [&] { told = true; });
        admitted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(admitted);
    writer.reply("one", 10);
    third.join();
    EXPECT_TRUE(told);
    // By size: a request larger than the rest of the room waits too, but one
    // call is always admitted.
    writer.reply("two", 10);
    writer.reply("three", 10);
    writer.admit(5000);
    admitted = false;
    std::thread big([&] {
        writer.admit(1);
        admitted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(admitted);
    writer.reply("four", 5000);
    big.join();
    writer.reply("five", 1);
    writer.drain();
    p.close_write();
    EXPECT_EQ(read_all(p.r), "one\ntwo\nthree\nfour\nfive\n");
}

namespace {

class Console : public testsupport::FreshHome {};

bool wait_for_file(const std::filesystem::path& p) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// The reader of the replies is gone from the start: the first reply fails to
// be written, and a call sent after it still runs; the console ends with 0.
TEST_F(Console, AReaderOfRepliesThatGoesAwayLosesOnlyTheReplies) {
    const auto dir = data_home() / "out";
    std::filesystem::create_directories(dir);
    auto write_request = [&](int id, const std::string& name) {
        return testsupport::action_request(id, "file.write",
                                           {{"output_file", (dir / name).string()}, {"content", name}})
                   .dump() +
               "\n";
    };
    Pipe in, out;
    ::close(out.r), out.r = -1;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(in.r, STDIN_FILENO);
        ::dup2(out.w, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(QUILLMARSH_IPC_BIN, QUILLMARSH_IPC_BIN, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    out.close_write();
    // The test itself must outlive a console that dies and closes its input.
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    const std::string first = write_request(1, "first");
    (void)!::write(in.w, first.data(), first.size());
    ASSERT_TRUE(wait_for_file(dir / "first"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its reply is written meanwhile
    const std::string later = write_request(2, "second") + write_request(3, "third");
    (void)!::write(in.w, later.data(), later.size());
    in.close_write();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::signal(SIGPIPE, old);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::read_file(dir / "second"), "second");
    EXPECT_EQ(testsupport::read_file(dir / "third"), "third");
}

// Through the console: a call that draws for a while, then a quick one sent
// alone after it. The quick one's reply comes first.
TEST_F(Console, ASlowCallDoesNotHoldUpTheNextRequest) {
    testsupport::TempDir dir;
    const std::string svg = (dir / "slow.svg").string();
    testsupport::write_file(dir / "slow.svg",
                            R"x(<svg xmlns="http://www.w3.org/2000/svg" width="1500" height="1500">)x"
                            R"x(<filter id="b"><feGaussianBlur stdDeviation="50"/></filter>)x"
                            R"x(<rect width="1500" height="1500" fill="#f00" filter="url(#b)"/></svg>)x");
    testsupport::Console console;
    // The console is up (its first call answered) before the slow one.
    console.send(testsupport::action_request(0, "env.arch", project::thelib::json::Json::object()));
    ASSERT_TRUE(console.next_reply(std::chrono::seconds(30)));
    console.send(testsupport::action_request(1, "file.svg_to_png",
                                             {{"input_file", svg}, {"output_file", (dir / "slow.png").string()}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    console.send(testsupport::action_request(2, "env.arch", project::thelib::json::Json::object()));
    const auto first = console.next_reply(std::chrono::seconds(60));
    const auto second = console.next_reply(std::chrono::seconds(60));
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["id"], 2) << first->dump();
    EXPECT_EQ((*second)["id"], 1) << second->dump();
    EXPECT_TRUE(second->contains("ok")) << second->dump();
    EXPECT_EQ(console.finish(), 0);
}

// The programs the console's calls start see the C library's tunables as
// the console was given them.
TEST_F(Console, ProgramsItStartsSeeTheEnvironmentItWasGiven) {
    const std::string request = testsupport::action_request(1, "shell.env", {{"arguments", project::thelib::json::Json::array()}}).dump();
    const struct {
        const char* env_args;  // for env(1), before the console
        std::vector<std::string> expected;
    } cases[] = {
        {"-u GLIBC_TUNABLES", {}},
        {"GLIBC_TUNABLES=glibc.malloc.check=0", {"GLIBC_TUNABLES=glibc.malloc.check=0"}},
        {"GLIBC_TUNABLES=", {"GLIBC_TUNABLES="}},
    };
    for (const auto& c : cases) {
        auto res = project::thelib::process::run(
            {"/bin/sh", "-c", "printf '%s\\n' \"$1\" | env $2 \"$0\" 2>/dev/null", QUILLMARSH_IPC_BIN, request, c.env_args});
        ASSERT_TRUE(res.has_value()) << res.error();
        const auto reply = project::thelib::json::Json::parse(res->out);
        ASSERT_TRUE(reply.contains("ok")) << res->out;
        const auto content = project::thelib::json::Json::parse(reply["ok"].get<std::string>())["content"].get<std::string>();
        std::vector<std::string> seen;
        std::istringstream lines(content);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("GLIBC_TUNABLES=") || line.starts_with("QUILLMARSH_")) seen.push_back(line);
        EXPECT_EQ(seen, c.expected) << c.env_args;
    }
}
