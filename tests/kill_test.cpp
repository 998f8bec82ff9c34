// Kills the console in the middle of settings saves, joins, writes, copies and
// moves, then starts it again: no temporary file may be left, and every
// document must be whole.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "test_env.h"

extern char** environ;

namespace {

using namespace testsupport;

class Kills : public FreshHome {
protected:
    // Starts the console on the requests file and kills it `delay` after
    // `began` first holds (at once when there is none; 10 s at most).
    void start_and_kill(const fs::path& requests, std::chrono::microseconds delay,
                        const std::function<bool()>& began = nullptr) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, requests.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(QUILLMARSH_IPC_BIN), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, QUILLMARSH_IPC_BIN, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (began && !began() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    // Whether a copy onto `target` (of `old_size` bytes) has begun: a
    // temporary beside it, or the target itself changed.
    static bool copy_began(const fs::path& target, std::uintmax_t old_size) {
        std::error_code ec;
        if (fs::file_size(target, ec) != old_size) return true;
        for (const auto& e : fs::directory_iterator(target.parent_path(), ec))
            if (e.path().filename().string().find(".quillmarsh-") != std::string::npos) return true;
        return false;
    }

    // What an earlier kill left there, which would look like a copy begun.
    static void remove_temporaries(const fs::path& dir) {
        for (const auto& path : temporaries(dir)) fs::remove(path);
    }

    // Files anywhere under the directory whose names mark a temporary file.
    static std::vector<std::string> temporaries(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.find(".quillmarsh-") != std::string::npos || name.ends_with(".tmp")) out.push_back(e.path().string());
        }
        return out;
    }
};

TEST_F(Kills, NoLeftoversAfterKillsDuringSavesAndJoins) {
    // Quick start-ups: no login shell to ask for PATH, no OS version lookup.
    setenv("SHELL", "/bin/false", 1);
    setenv("SPDLOG_LEVEL", "warn", 1);
    const fs::path work = home() / "work";
    fs::create_directories(work);
    std::string expected;
    for (int i = 1; i <= 4; ++i) {
        const std::string part(1 << 20, static_cast<char>('a' + i));
        write_file(work / ("big.bin.00" + std::to_string(i)), part);
        expected += part;
    }
    const std::string output = (work / "big.bin").string();

    std::string saves, joins;
    for (int i = 0; i < 40; ++i) {
        const Json doc = {{"n", i}, {"text", std::string(1 << 20, static_cast<char>('a' + i % 26))}};
        saves += Json{{"id", i}, {"command", "config_call"},
                      {"args", {{"scope", "ui"}, {"action", "set_all"}, {"params", doc.dump()}}}}.dump() + "\n";
        joins += action_request(i, "file.binary.join", {{"input_file", (work / "big.bin.001").string()}, {"output_file", output}}).dump() + "\n";
    }
    write_file(work / "saves.jsonl", saves);
    write_file(work / "joins.jsonl", joins);

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(2000, 60000);
    for (int i = 0; i < 200; ++i)
        start_and_kill(work / (i % 2 ? "joins.jsonl" : "saves.jsonl"), std::chrono::microseconds(delay_us(rng)));

    // A start loads the settings (their leftovers go); a join to the same output removes its own.
    auto run = run_ipc({
        Json{{"id", 1}, {"command", "config_call"}, {"args", {{"scope", "ui"}, {"action", "get"}, {"params", "[\"n\"]"}}}},
        action_request(2, "file.binary.join", {{"input_file", (work / "big.bin.001").string()}, {"output_file", output}}),
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.by_id(1).contains("ok")) << run.by_id(1).dump();
    EXPECT_TRUE(run.by_id(2).contains("ok")) << run.by_id(2).dump();
    EXPECT_EQ(temporaries(work), std::vector<std::string>{});
    EXPECT_EQ(temporaries(app_data()), std::vector<std::string>{});
    EXPECT_TRUE(Json::accept(read_file(app_data() / "settings" / "user" / "ui.json")));
    EXPECT_TRUE(read_file(output) == expected);
}

TEST_F(Kills, KilledWriteLeavesTheOldOrTheNewFile) {
    setenv("SHELL", "/bin/false", 1);
    setenv("SPDLOG_LEVEL", "warn", 1);
    const fs::path work = home() / "work";
    fs::create_directories(work);
    const fs::path target = work / "image.png";
    const std::string old_content(6 << 20, 'o'), new_content(8 << 20, 'n');
    write_file(work / "write.jsonl",
               action_request(1, "file.write", {{"output_file", target.string()}, {"content", new_content}}).dump() + "\n");

    std::mt19937 rng(777);
    std::uniform_int_distribution<int> delay_us(5000, 120000);
    for (int i = 0; i < 30; ++i) {
        write_file(target, old_content);
        start_and_kill(work / "write.jsonl", std::chrono::microseconds(delay_us(rng)));
        const std::string now = read_file(target);
        ASSERT_TRUE(now == old_content || now == new_content) << "kill " << i << ": " << now.size() << " bytes";
    }
}

// A 60 MB copy onto an existing file, killed at random points.
TEST_F(Kills, KilledCopyLeavesTheOldOrTheNewFile) {
    setenv("SHELL", "/bin/false", 1);
    setenv("SPDLOG_LEVEL", "warn", 1);
    const fs::path work = home() / "work";
    fs::create_directories(work);
    const fs::path source = work / "source.bin", target = work / "copy.bin";
    const std::string old_content(6 << 20, 'o'), new_content(60'000'000, 'n');
    write_file(source, new_content);
    const Json copy = action_request(1, "file.copy", {{"input_file", source.string()}, {"output_file", target.string()}});
    write_file(work / "copy.jsonl", copy.dump() + "\n");

    // Each kill comes up to 300 ms after the copy began, whatever the start-up took.
    std::mt19937 rng(4501);
    std::uniform_int_distribution<int> delay_us(0, 300000);
    for (int i = 0; i < 20; ++i) {
        remove_temporaries(work);
        write_file(target, old_content);
        start_and_kill(work / "copy.jsonl", std::chrono::microseconds(delay_us(rng)),
                       [&] { return copy_began(target, old_content.size()); });
        const std::string now = read_file(target);
        ASSERT_TRUE(now == old_content || now == new_content) << "kill " << i << ": " << now.size() << " bytes";
    }
    // The next copy into the folder removes what the killed ones left.
    auto run = run_ipc({copy});
    EXPECT_TRUE(run.by_id(1).contains("ok")) << run.by_id(1).dump();
    EXPECT_TRUE(read_file(target) == new_content);
    EXPECT_EQ(temporaries(work), std::vector<std::string>{});
}

// A 60 MB move from /dev/shm onto an existing file of the work disk, killed at
// random points: the destination holds the old or the new file, and the
// source is gone only once the destination holds it.
TEST_F(Kills, KilledMoveAcrossFileSystemsLosesNothing) {
    struct stat shm {}, disk {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home().c_str(), &disk) != 0 || shm.st_dev == disk.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    setenv("SHELL", "/bin/false", 1);
    setenv("SPDLOG_LEVEL", "warn", 1);
    const fs::path work = home() / "work";
    fs::create_directories(work);
    const TempDir there("/dev/shm");
    const fs::path source = there / "big.bin", target = work / "moved.bin";
    const std::string old_content(6 << 20, 'o'), new_content(60'000'000, 'n');
    const Json move = action_request(1, "file.rename", {{"input_file", source.string()}, {"output_file", target.string()}});
    write_file(work / "move.jsonl", move.dump() + "\n");

    std::mt19937 rng(4502);
    std::uniform_int_distribution<int> delay_us(0, 300000);
    for (int i = 0; i < 20; ++i) {
        remove_temporaries(work);
        write_file(source, new_content);
        write_file(target, old_content);
        start_and_kill(work / "move.jsonl", std::chrono::microseconds(delay_us(rng)),
                       [&] { return copy_began(target, old_content.size()); });
        const std::string now = read_file(target);
        ASSERT_TRUE(now == old_content || now == new_content) << "kill " << i << ": " << now.size() << " bytes";
        if (fs::exists(source)) ASSERT_TRUE(read_file(source) == new_content) << "kill " << i;
        else ASSERT_TRUE(now == new_content) << "kill " << i << ": the source went before the copy was whole";
    }
    write_file(source, new_content);
    auto run = run_ipc({move});
    EXPECT_TRUE(run.by_id(1).contains("ok")) << run.by_id(1).dump();
    EXPECT_TRUE(read_file(target) == new_content);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(temporaries(work), std::vector<std::string>{});
}

}  // namespace
