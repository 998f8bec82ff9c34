/*
 * Routes the program's logging into memory for the length of a test: the constructor installs a
 * logger whose only sink is Sink, and the destructor installs null again. Each record becomes one
 * line kept in order under lines_mutex; lines(), has(), count() and dump() work on a copy, and
 * on_line() adds a hook that sees each line as it is written.
 */
#pragma once
// Collects the log records written while it lives, as "LEVEL target: message".
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "thelib/text/log.h"

namespace testsupport {

class LogCapture {
public:
    // Records below this level are dropped by the logger before they reach the sink.
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug) : sink_(std::make_shared<Sink>()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(level);
        project::thelib::log::install(logger);
    }
    ~LogCapture() { project::thelib::log::install(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    bool has(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Lines that hold the text anywhere.
    std::size_t count(const std::string& text) const {
        auto all = lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    }
    // Runs `hook` with each line as it is written, on the writing thread.
    void on_line(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(sink_->lines_mutex);
        sink_->hook = std::move(hook);
    }
    std::string dump() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;
        std::function<void(const std::string&)> hook;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // Indexed by spdlog's level, so critical records are written as ERROR too.
            static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
            std::string line = names[msg.level];
            line += " ";
            // Only the level name and the message payload make up the line.
            line.append(msg.payload.data(), msg.payload.size());
            std::function<void(const std::string&)> run;
            {
                std::lock_guard lock(lines_mutex);
                lines.push_back(line);
                run = hook;
            }
            // The hook runs outside the lock, so it may call lines() or has() without deadlocking
            // on the non-recursive mutex.
            if (run) run(line);
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace testsupport
