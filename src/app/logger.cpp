#include "app/logger.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/resource.h"
#include "thelib/os_error.h"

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

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        std::string line = format_time(msg.time);
        line += ' ';
        line += level_name(msg.level);
        line += ' ';
        line.append(msg.payload.data(), msg.payload.size());
        line += '\n';
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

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

class RotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RotatingSink(fs::path dir) : dir_(std::move(dir)) {
        auto st = open_new_file();
        if (!st) throw std::runtime_error(st.error());
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!file_) {
            if (!open_new_file()) return;
        }
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        if (std::fwrite(buf.data(), 1, buf.size(), file_) == buf.size()) size_ += buf.size();
        std::fflush(file_);
        if (size_ >= kRotateBytes) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

public:
    ~RotatingSink() override {
        if (file_) std::fclose(file_);
    }

private:
    Status open_new_file() {
        const std::string base = log_file_name(std::chrono::system_clock::now());
        fs::path path = dir_ / base;
        std::error_code ec;
        for (int n = 1; fs::exists(path, ec); ++n)
            path = dir_ / (base.substr(0, base.size() - 4) + "-" + std::to_string(n) + ".log");
        FILE* f = std::fopen(path.c_str(), "wx");
        if (!f) return fail(thelib::last_os_error());
        file_ = f;
        size_ = 0;
        prune();
        return {};
    }

    void prune() {
        std::vector<FileKey> files;
        std::error_code ec;
        for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
            if (auto key = parse_log_name(it->path())) files.push_back(*key);
        }
        if (files.size() <= kKeepFiles) return;
        std::sort(files.begin(), files.end(), [](const FileKey& a, const FileKey& b) {
            return a.stamp != b.stamp ? a.stamp < b.stamp : a.counter < b.counter;
        });
        for (std::size_t i = 0; i + kKeepFiles < files.size(); ++i) fs::remove(files[i].path, ec);
    }

    fs::path dir_;
    FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<log::Level> parse_level_spec(std::string_view spec) {
    const std::string s = lower(spec);
    if (s == "trace") return log::Level::trace;
    if (s == "debug") return log::Level::debug;
    if (s == "info") return log::Level::info;
    if (s == "warn" || s == "warning") return log::Level::warn;
    if (s == "error") return log::Level::error;
    if (s == "off") return log::Level::off;
    return std::nullopt;
}

std::string format_time(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    const auto secs = time_point_cast<seconds>(tp);
    auto nanos = duration_cast<nanoseconds>(tp - secs).count();
    if (nanos < 0) nanos += 1'000'000'000;
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::string out = buf;
    if (nanos != 0) {
        char frac[16];
        if (nanos % 1'000'000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
        else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    const long off = tm.tm_gmtoff;
    const long mins = (off < 0 ? -off : off) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, " %c%02ld:%02ld", off < 0 ? '-' : '+', mins / 60, mins % 60);
    out += zone;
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
        auto file_sink = std::make_shared<RotatingSink>(logs_dir);
        auto err_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        logger = std::make_shared<spdlog::logger>("project", spdlog::sinks_init_list{file_sink, err_sink});
        logger->set_formatter(std::make_unique<LineFormatter>());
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
    logger->flush_on(spdlog::level::trace);
    log::install(std::move(logger));
    return {};
}

Status setup_logger() {
    auto dir = resource::get_app_data_dir();
    if (!dir) return fail(dir.error());
    return setup_logger_in(*dir / "logs");
}

}  // namespace project::app::logger
