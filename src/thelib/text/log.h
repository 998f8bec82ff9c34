#pragma once
// The process-wide logging facade: a record has a level, a target (the
// writing module's path) and a message. Records are dropped until a logger
// is installed.
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace project::thelib::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 6 };

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

// A record that memory cannot be had for is dropped: a log line never ends a call.
template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) noexcept {
    if (!enabled(level)) return;
    try {
        write(level, target, fmt::format(f, std::forward<A>(a)...));
    } catch (...) {
    }
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::trace, target, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::debug, target, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::info, target, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::warn, target, f, std::forward<A>(a)...); }
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(Level::error, target, f, std::forward<A>(a)...); }

}  // namespace project::thelib::log

#include <memory>
namespace spdlog { class logger; }

namespace project::thelib::log {
// Installs the process-wide logger (nullptr removes it); its level decides enabled().
void install(std::shared_ptr<spdlog::logger> logger);
}  // namespace project::thelib::log

// The short spelling used across the code.
namespace project {
namespace log = thelib::log;
}  // namespace project
