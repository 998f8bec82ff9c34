// Calls run by the reading thread, and the reading handed on when one lasts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "main/read_relay.h"
#include "support/test_env.h"

extern char** environ;

using project::main::read_relay::ReadRelay;
using namespace std::chrono_literals;

namespace {

// Lines of a console: calls pushed by the test, taken by whichever thread reads.
class Source {
public:
    void push(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        ready_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    bool next(std::function<void()>& call) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !calls_.empty(); });
        if (calls_.empty()) return false;
        call = std::move(calls_.front());
        calls_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> calls_;
    bool closed_ = false;
};

// Lends what it can; the rest runs on threads of its own, as pool calls would.
struct Console {
    ReadRelay relay{1ms};
    Source source;
    std::mutex mutex;
    std::vector<std::thread::id> readers;  // the thread that read each call
    std::vector<std::thread> elsewhere;

    bool read() {
        std::function<void()> call;
        while (source.next(call)) {
            {
                std::lock_guard lock(mutex);
                readers.push_back(std::this_thread::get_id());
            }
            if (relay.can_lend()) {
                if (!relay.lend(call)) return false;
            } else {
                std::lock_guard lock(mutex);
                elsewhere.emplace_back([this, call] {
                    const auto start = std::chrono::steady_clock::now();
                    call();
                    relay.note_call(std::chrono::steady_clock::now() - start);
                });
            }
        }
        return true;
    }
    void run() {
        relay.run([this] { return read(); });
        for (auto& t : elsewhere) t.join();
    }
};

}  // namespace

TEST(ReadRelay, ShortCallsStayOnTheReadingThread) {
    Console console;
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) console.source.push([&] { ++ran; });
    console.source.close();
    console.run();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(console.elsewhere.empty());
    for (auto id : console.readers) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ReadRelay, ALongCallDoesNotHoldUpTheNextLine) {
    Console console;
    std::promise<void> second_ran;
    auto second = second_ran.get_future();
    std::future_status waited = std::future_status::deferred;
    // The first call lasts until the second has run, which needs another
    // thread to read it meanwhile; the second is not lent, the first one
    // still running.
    console.source.push([&] { waited = second.wait_for(20s); });
    console.source.push([&] { second_ran.set_value(); });
    std::thread closer([&] {
        second.wait_for(20s);
        console.source.close();
    });
    console.run();
    closer.join();
    EXPECT_EQ(waited, std::future_status::ready);
    ASSERT_EQ(console.readers.size(), 2u);
    EXPECT_NE(console.readers[0], console.readers[1]);
    // The first short one at least; the reading thread runs most again.
    EXPECT_GE(console.elsewhere.size(), 1u);
    EXPECT_LE(console.elsewhere.size(), 3u);
}

// After a long call the next one goes elsewhere; after a short one the
// reading thread runs them again.
TEST(ReadRelay, TheReadingComesBackAndTheEndWaitsForALentCall) {
    Console console;
    std::atomic<bool> long_done{false};
    std::atomic<int> short_ran{0};
    std::promise<void> short_started;
    auto started = short_started.get_future();
    console.source.push([&] {
        std::this_thread::sleep_for(30ms);
        long_done = true;
    });
    // Read by the other thread after the patience, once the first is done.
    std::thread feeder([&] {
        while (!long_done) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(5ms);
        for (int i = 0; i < 5; ++i) {
            console.source.push([&] { ++short_ran; });
            while (short_ran.load() <= i) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(5ms);
        }
        // A last long call still running when the input ends.
        console.source.push([&] {
            short_started.set_value();
            std::this_thread::sleep_for(50ms);
            ++short_ran;
        });
        started.wait();
        console.source.close();
    });
    console.run();
    feeder.join();
    EXPECT_TRUE(long_done);
    EXPECT_EQ(short_ran.load(), 6);  // run() returned after the last call
    // The first short one at least; the reading thread runs most again.
    EXPECT_GE(console.elsewhere.size(), 1u);
    EXPECT_LE(console.elsewhere.size(), 3u);
}

// Through the console: a call that draws for a while, then a quick one sent
// alone after it. The quick one's reply comes first.
TEST(ConsoleLending, ASlowCallDoesNotHoldUpTheNextRequest) {
    testsupport::TempDir dir;
    const std::string svg = (dir / "slow.svg").string();
    testsupport::write_file(dir / "slow.svg",
                            R"x(<svg xmlns="http://www.w3.org/2000/svg" width="1500" height="1500">)x"
                            R"x(<filter id="b"><feGaussianBlur stdDeviation="50"/></filter>)x"
                            R"x(<rect width="1500" height="1500" fill="#f00" filter="url(#b)"/></svg>)x");
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(QUILLMARSH_IPC_BIN), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QUILLMARSH_IPC_BIN, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    auto send = [&](const project::thelib::json::Json& request) {
        const std::string line = request.dump() + "\n";
        ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    auto read_line = [&] {
        char c;
        std::string line;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        return line;
    };
    // The console is up (its first call answered) before the slow one.
    send(testsupport::action_request(0, "env.arch", project::thelib::json::Json::object()));
    read_line();
    send(testsupport::action_request(1, "file.svg_to_png",
                                     {{"input_file", svg}, {"output_file", (dir / "slow.png").string()}}));
    std::this_thread::sleep_for(100ms);
    send(testsupport::action_request(2, "env.arch", project::thelib::json::Json::object()));
    const std::string first = read_line();
    const std::string second = read_line();
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    EXPECT_NE(first.find("\"id\":2"), std::string::npos) << first;
    EXPECT_NE(second.find("\"id\":1"), std::string::npos) << second;
    EXPECT_NE(second.find("\"ok\""), std::string::npos) << second;
    EXPECT_EQ(status, 0);
}
