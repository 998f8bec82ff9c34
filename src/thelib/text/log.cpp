/*
 * Keeps one process-wide spdlog logger behind a mutex and mirrors its level into an atomic, so
 * enabled() decides without the lock whether a record is worth formatting. write() takes a copy of
 * the logger under the lock and logs outside it, and install() sets the logger and the level
 * together.
 */
#include "thelib/text/log.h"

#include <atomic>
#include <mutex>

#include <spdlog/spdlog.h>

namespace project::thelib::log {

namespace {
std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
std::atomic<int> g_level{static_cast<int>(Level::off)};

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
    }
    return spdlog::level::off;
}
}  // namespace

bool enabled(Level level) {
    // Level::off (6) is above every record level, so with no logger installed nothing is enabled;
    // with a warn logger g_level is 3, so info (2) is dropped and error (4) passes.
    return level != Level::off && static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(g_mutex);
        // The copy keeps the logger alive while it writes, even if install() swaps it out
        // meanwhile.
        logger = g_logger;
    }
    if (!logger) return;
    // The target travels in front of the message; the formatter writes it as "target: message".
    logger->log(to_spdlog(level), "{}: {}", target, message);
}

void install(std::shared_ptr<spdlog::logger> logger) {
    std::lock_guard lock(g_mutex);
    g_logger = std::move(logger);
    if (!g_logger) {
        g_level = static_cast<int>(Level::off);
        return;
    }
    switch (g_logger->level()) {
    case spdlog::level::trace: g_level = static_cast<int>(Level::trace); break;
    case spdlog::level::debug: g_level = static_cast<int>(Level::debug); break;
    case spdlog::level::info: g_level = static_cast<int>(Level::info); break;
    case spdlog::level::warn: g_level = static_cast<int>(Level::warn); break;
    case spdlog::level::err:
    case spdlog::level::critical: g_level = static_cast<int>(Level::error); break;
    default: g_level = static_cast<int>(Level::off); break;
    }
}

}  // namespace project::thelib::log
