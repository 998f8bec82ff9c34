// Log line form, file names, rotation, retention and the level specification.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <regex>
#include <thread>

#include "app/logger.h"
#include "test_env.h"
#include "thelib/text/log.h"

using namespace project;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> log_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the copy of every record on standard error out of the test output.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(2)) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, long nanos) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::nanoseconds(nanos);
}

}  // namespace

TEST(LogFormat, LocalTimeWithOffsetAndFraction) {
    setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
    tzset();
    struct Case {
        long nanos;
        const char* expected;
    };
    const Case cases[] = {
        {0, "2024-05-02 14:03:07 +02:00"},
        {123000000, "2024-05-02 14:03:07.123 +02:00"},
        {123456000, "2024-05-02 14:03:07.123456 +02:00"},
        {123456789, "2024-05-02 14:03:07.123456789 +02:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::logger::format_time(utc(2024, 5, 2, 12, 3, 7, c.nanos)), c.expected);
    EXPECT_EQ(app::logger::log_file_name(utc(2024, 5, 2, 12, 3, 7, 5)), "app_r2024-05-02_14-03-07.log");
    setenv("TZ", "XYZ+3:30", 1);
    tzset();
    EXPECT_EQ(app::logger::format_time(utc(2024, 5, 2, 12, 3, 7, 0)), "2024-05-02 08:33:07 -03:30");
}

TEST(LogLevelSpec, Names) {
    EXPECT_EQ(app::logger::parse_level_spec("debug"), log::Level::debug);
    EXPECT_EQ(app::logger::parse_level_spec("WARN"), log::Level::warn);
    EXPECT_EQ(app::logger::parse_level_spec("off"), log::Level::off);
    EXPECT_FALSE(app::logger::parse_level_spec("loud"));
    EXPECT_FALSE(app::logger::parse_level_spec(""));
}

TEST(Logger, RecordsReachTheFileInTheLineForm) {
    testsupport::TempDir dir;
    unsetenv(app::logger::kLevelEnv);
    QuietStderr quiet;
    ASSERT_TRUE(app::logger::setup_logger_in(dir.path() / "logs"));
    log::info("project", "main start");
    log::debug("project::commands::command_router", "route - command: {}", "x");
    auto files = log_files(dir.path() / "logs");
    ASSERT_EQ(files.size(), 1u);
    const std::string text = testsupport::read_file(files[0]);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? [+-]\d\d:\d\d INFO project: main start\n)")))
        << text;
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(app_r\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
}

TEST(Logger, EnvironmentLevelAndUnusableSpecification) {
    testsupport::TempDir dir;
    setenv(app::logger::kLevelEnv, "debug", 1);
    {
        QuietStderr quiet;
        ASSERT_TRUE(app::logger::setup_logger_in(dir.path() / "a"));
    }
    log::debug("project::x", "shown");
    EXPECT_NE(testsupport::read_file(log_files(dir.path() / "a")[0]).find("DEBUG project::x: shown"), std::string::npos);

    setenv(app::logger::kLevelEnv, "loud", 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(app::logger::setup_logger_in(dir.path() / "b"));
    log::info("project", "still logged");
    log::debug("project", "not logged");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not a log level"), std::string::npos) << err;
    EXPECT_NE(err.find("INFO project: still logged"), std::string::npos) << err;
    EXPECT_EQ(err.find("not logged"), std::string::npos) << err;
    unsetenv(app::logger::kLevelEnv);
}

TEST(Logger, RotatesAtFiveMebibytesAndKeepsFive) {
    testsupport::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    for (int i = 0; i < 6; ++i) testsupport::write_file(logs / ("app_r2020-01-0" + std::to_string(i + 1) + "_00-00-00.log"), "old");
    testsupport::write_file(logs / "other.txt", "kept");
    unsetenv(app::logger::kLevelEnv);
    QuietStderr quiet;
    ASSERT_TRUE(app::logger::setup_logger_in(logs));
    // The six old files and the new one: the two oldest go.
    auto files = log_files(logs);
    EXPECT_EQ(files.size(), 6u);  // five logs and other.txt
    EXPECT_FALSE(fs::exists(logs / "app_r2020-01-01_00-00-00.log"));
    EXPECT_FALSE(fs::exists(logs / "app_r2020-01-02_00-00-00.log"));
    EXPECT_TRUE(fs::exists(logs / "app_r2020-01-03_00-00-00.log"));

    const std::string chunk(1000, 'x');
    const std::uintmax_t limit = app::logger::kRotateBytes;
    std::uintmax_t written = 0;
    while (written < limit + 10000) {
        log::info("project", "{}", chunk);
        written += chunk.size() + 40;
    }
    std::vector<fs::path> ours;
    for (auto& f : log_files(logs))
        if (f.filename().string().starts_with("app_r20") && !f.filename().string().starts_with("app_r2020")) ours.push_back(f);
    ASSERT_EQ(ours.size(), 2u);
    const auto first = fs::file_size(ours[0]), second = fs::file_size(ours[1]);
    EXPECT_GE(std::max(first, second), limit);
    EXPECT_LT(std::max(first, second), limit + 2000);
    EXPECT_GT(std::min(first, second), 0u);
    EXPECT_TRUE(fs::exists(logs / "other.txt"));
}

TEST(Logger, TwoStartsGiveTwoFiles) {
    testsupport::TempDir dir;
    QuietStderr quiet;
    ASSERT_TRUE(app::logger::setup_logger_in(dir.path()));
    log::info("project", "first");
    ASSERT_TRUE(app::logger::setup_logger_in(dir.path()));
    log::info("project", "second");
    auto files = log_files(dir.path());
    ASSERT_EQ(files.size(), 2u);
    std::string a = testsupport::read_file(files[0]), b = testsupport::read_file(files[1]);
    EXPECT_NE(a.find("first") == std::string::npos, b.find("first") == std::string::npos);
    EXPECT_EQ((a + b).find("second") != std::string::npos, true);
}

// Records of many threads at once reach the file and standard error whole,
// each thread's in its order, none lost once the calls have returned.
TEST(Logger, ManyThreadsLoseNoRecord) {
    testsupport::TempDir dir;
    unsetenv(app::logger::kLevelEnv);
    constexpr int kThreads = 8, kEach = 3000;
    testsupport::TempDir errdir;
    const fs::path err_path = errdir.path() / "err.txt";
    const int saved = ::dup(2);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::close(err);
    ASSERT_TRUE(app::logger::setup_logger_in(dir.path() / "logs"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 500 == 0) log::error("project::t", "thread {} record {} failed", t, i);
                else log::info("project::t", "thread {} record {}", t, i);
            }
        });
    for (auto& th : threads) th.join();
    ::dup2(saved, 2);
    ::close(saved);
    for (const auto& text : {testsupport::read_file(log_files(dir.path() / "logs")[0]), testsupport::read_file(err_path)}) {
        std::vector<int> next(kThreads, 0);
        std::size_t lines = 0;
        const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? [+-]\d\d:\d\d (INFO|ERROR) project::t: thread (\d) record (\d+)( failed)?)");
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
            const std::string line = text.substr(start, nl - start);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, form)) << line;
            const int t = std::stoi(m[3]), i = std::stoi(m[4]);
            ASSERT_EQ(i, next[t]) << line;
            ASSERT_EQ(m[2] == "ERROR", i % 500 == 0) << line;
            next[t] = i + 1;
        }
        EXPECT_EQ(start, text.size());
        EXPECT_EQ(lines, std::size_t{kThreads} * kEach);
    }
    log::install(nullptr);
}
