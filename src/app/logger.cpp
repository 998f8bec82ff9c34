#include "app/logger.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "app/resource.h"
#include "thelib/base/os_error.h"
#include "thelib/fs/dir_walk.h"
#include "thelib/fs/file_io.h"
#include "thelib/text/text_case.h"

namespace project::app::logger {

namespace fs = std::filesystem;

namespace {

const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    default: return "OFF";
    }
}

// "2024-05-02 14:03:07" and " +02:00" of the last second seen on this
// thread: localtime_r and strftime run once per second, not per record.
struct SecondPrefix {
    std::int64_t second = INT64_MIN;
    char date[32] = {};
    std::size_t date_len = 0;
    char zone[16] = {};
    std::size_t zone_len = 0;
};

void append_time(std::string& out, std::chrono::system_clock::time_point tp, SecondPrefix& cache) {
    using namespace std::chrono;
    const auto secs = time_point_cast<seconds>(tp);
    auto nanos = duration_cast<nanoseconds>(tp - secs).count();
    if (nanos < 0) nanos += 1'000'000'000;
    const std::int64_t second = secs.time_since_epoch().count();
    if (second != cache.second) {
        const std::time_t t = system_clock::to_time_t(secs);
        std::tm tm{};
        localtime_r(&t, &tm);
        cache.date_len = std::strftime(cache.date, sizeof cache.date, "%Y-%m-%d %H:%M:%S", &tm);
        const long off = tm.tm_gmtoff;
        const long mins = (off < 0 ? -off : off) / 60;
        int n = std::snprintf(cache.zone, sizeof cache.zone, " %c%02ld:%02ld", off < 0 ? '-' : '+', mins / 60, mins % 60);
        cache.zone_len = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof cache.zone - 1) : 0;
        cache.second = second;
    }
    out.append(cache.date, cache.date_len);
    if (nanos != 0) {
        // Milli-, micro- or nanoseconds: the shortest that shows the fraction exactly.
        int digits = 9;
        long long v = nanos;
        if (nanos % 1'000'000 == 0) digits = 3, v = nanos / 1'000'000;
        else if (nanos % 1'000 == 0) digits = 6, v = nanos / 1'000;
        char frac[10];
        frac[0] = '.';
        for (int i = digits; i >= 1; --i, v /= 10) frac[i] = static_cast<char>('0' + v % 10);
        out.append(frac, static_cast<std::size_t>(digits) + 1);
    }
    out.append(cache.zone, cache.zone_len);
}

void append_line(std::string& out, const spdlog::details::log_msg& msg) {
    thread_local SecondPrefix cache;
    append_time(out, msg.time, cache);
    out += ' ';
    out += level_name(msg.level);
    out += ' ';
    out.append(msg.payload.data(), msg.payload.size());
    out += '\n';
}

// Key that orders log files by their opening time, then by the counter that
// separates two files opened within one second.
struct FileKey {
    std::string stamp;
    int counter = 0;
    fs::path path;
};

std::optional<FileKey> parse_log_name(const fs::path& p) {
    const std::string name = p.filename().string();
    constexpr std::string_view prefix = "app_r", suffix = ".log";
    constexpr std::size_t stamp_len = 19;  // %Y-%m-%d_%H-%M-%S
    if (name.size() < prefix.size() + stamp_len + suffix.size()) return std::nullopt;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    FileKey key{name.substr(prefix.size(), stamp_len), 0, p};
    std::string rest = name.substr(prefix.size() + stamp_len, name.size() - prefix.size() - stamp_len - suffix.size());
    if (!rest.empty()) {
        if (rest[0] != '-' || rest.size() == 1) return std::nullopt;
        try {
            key.counter = std::stoi(rest.substr(1));
        } catch (...) {
            return std::nullopt;
        }
    }
    return key;
}

// The log file (a new one after kRotateBytes) and the copy on standard error,
// one formatting of the line for both. A record joins a pending buffer; the
// thread that finds no write in progress writes everything pending, later
// records of other threads included, until nothing is left. So records go out
// in batches, in the order logged, and a thread that logs while another
// writes does not wait for the disk, except with an error record, which is
// written before its call returns. Nothing stays pending once every logging
// call has returned.
class LogSink final : public spdlog::sinks::sink {
public:
    explicit LogSink(fs::path dir) : dir_(std::move(dir)) {
        auto st = open_new_file();
        if (!st) throw std::runtime_error(st.error());
    }
    ~LogSink() override {
        flush();
        if (fd_ >= 0) ::close(fd_);
    }

    void log(const spdlog::details::log_msg& msg) override {
        std::string line;
        line.reserve(48 + msg.payload.size());
        append_line(line, msg);
        std::unique_lock lock(mutex_);
        pending_ += line;
        // The record that brings a file to the size is its last.
        file_bytes_ += line.size();
        if (file_bytes_ >= kRotateBytes) {
            cuts_.push_back(pending_.size());
            file_bytes_ = 0;
        }
        ++appended_;
        if (!writing_) return write_pending(lock);
        if (msg.level >= spdlog::level::err) wait_written(lock, appended_);
    }

    // Returns once every record logged before the call is written.
    void flush() override {
        std::unique_lock lock(mutex_);
        if (writing_) wait_written(lock, appended_);
        else write_pending(lock);
    }
    // The line form is fixed.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    void wait_written(std::unique_lock<std::mutex>& lock, std::uint64_t record) {
        ++waiters_;
        written_changed_.wait(lock, [&] { return written_ >= record; });
        --waiters_;
    }

    void write_pending(std::unique_lock<std::mutex>& lock) {
        writing_ = true;
        while (!pending_.empty()) {
            batch_.swap(pending_);
            batch_cuts_.swap(cuts_);
            const std::uint64_t upto = appended_;
            lock.unlock();
            write_batch();
            batch_.clear();
            batch_cuts_.clear();
            lock.lock();
            written_ = upto;
            if (waiters_ > 0) written_changed_.notify_all();
        }
        writing_ = false;
    }

    void write_batch() {
        std::size_t from = 0;
        for (std::size_t cut : batch_cuts_) {
            write_segment(from, cut);
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            from = cut;
        }
        write_segment(from, batch_.size());
    }

    void write_segment(std::size_t from, std::size_t to) {
        if (from == to) return;
        const std::string_view text(batch_.data() + from, to - from);
        // Without a file (it could not be opened) the records still reach standard error.
        if (fd_ >= 0 || open_new_file()) (void)thelib::file_io::write_all(fd_, text);
        (void)thelib::file_io::write_all(STDERR_FILENO, text);
    }

    Status open_new_file() {
        const std::string base = log_file_name(std::chrono::system_clock::now());
        fs::path path = dir_ / base;
        std::error_code ec;
        for (int n = 1; fs::exists(path, ec); ++n)
            path = dir_ / (base.substr(0, base.size() - 4) + "-" + std::to_string(n) + ".log");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail(thelib::last_os_error());
        fd_ = fd;
        prune();
        return {};
    }

    void prune() {
        std::vector<FileKey> files;
        auto listing = thelib::dir_walk::Dir::open(dir_.string());
        while (listing) {
            auto entry = listing->next();
            if (!entry || !*entry) break;
            if (auto key = parse_log_name(dir_ / std::string((*entry)->name))) files.push_back(*key);
        }
        std::error_code ec;
        if (files.size() <= kKeepFiles) return;
        std::sort(files.begin(), files.end(), [](const FileKey& a, const FileKey& b) {
            return a.stamp != b.stamp ? a.stamp < b.stamp : a.counter < b.counter;
        });
        for (std::size_t i = 0; i + kKeepFiles < files.size(); ++i) fs::remove(files[i].path, ec);
    }

    fs::path dir_;
    std::mutex mutex_;
    std::condition_variable written_changed_;
    std::string pending_;
    std::vector<std::size_t> cuts_;  // offsets in pending_ after which a file is full
    std::uintmax_t file_bytes_ = 0;  // of the current file, pending records included
    std::uint64_t appended_ = 0, written_ = 0;
    int waiters_ = 0;
    bool writing_ = false;
    // Used by the writing thread only.
    std::string batch_;
    std::vector<std::size_t> batch_cuts_;
    int fd_ = -1;
};

}  // namespace

std::optional<log::Level> parse_level_spec(std::string_view spec) {
    const std::string s = thelib::text_case::ascii_lower(spec);
    if (s == "trace") return log::Level::trace;
    if (s == "debug") return log::Level::debug;
    if (s == "info") return log::Level::info;
    if (s == "warn" || s == "warning") return log::Level::warn;
    if (s == "error") return log::Level::error;
    if (s == "off") return log::Level::off;
    return std::nullopt;
}

std::string format_time(std::chrono::system_clock::time_point tp) {
    SecondPrefix fresh;
    std::string out;
    append_time(out, tp, fresh);
    return out;
}

std::string log_file_name(std::chrono::system_clock::time_point tp) {
    const std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "app_r%Y-%m-%d_%H-%M-%S.log", &tm);
    return buf;
}

Status setup_logger_in(const fs::path& logs_dir) {
    std::error_code ec;
    fs::create_directories(logs_dir, ec);
    if (ec) return fail(thelib::os_error_text(ec));

    log::Level level = log::Level::info;
    if (const char* env = std::getenv(kLevelEnv); env && *env) {
        if (auto parsed = parse_level_spec(env)) {
            level = *parsed;
        } else {
            std::fprintf(stderr, "warning: %s=\"%s\" is not a log level (trace, debug, info, warn, error, off); logging at info\n",
                         kLevelEnv, env);
        }
    }

    std::shared_ptr<spdlog::logger> logger;
    try {
        logger = std::make_shared<spdlog::logger>("project", std::make_shared<LogSink>(logs_dir));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    switch (level) {
    case log::Level::trace: logger->set_level(spdlog::level::trace); break;
    case log::Level::debug: logger->set_level(spdlog::level::debug); break;
    case log::Level::info: logger->set_level(spdlog::level::info); break;
    case log::Level::warn: logger->set_level(spdlog::level::warn); break;
    case log::Level::error: logger->set_level(spdlog::level::err); break;
    case log::Level::off: logger->set_level(spdlog::level::off); break;
    }
    // The sink writes each record (or batch) itself; a flush per record would wait on other threads' writes.
    logger->flush_on(spdlog::level::off);
    log::install(std::move(logger));
    return {};
}

Status setup_logger() {
    auto dir = resource::get_app_data_dir();
    if (!dir) return fail(dir.error());
    return setup_logger_in(*dir / "logs");
}

}  // namespace project::app::logger
