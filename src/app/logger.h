#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "thelib/base/result.h"
#include "thelib/text/log.h"

namespace project::app::logger {

inline constexpr std::uintmax_t kRotateBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kKeepFiles = 5;
inline constexpr const char* kLevelEnv = "SPDLOG_LEVEL";

// Installs the rotating file logger in <app data>/logs, copying every record to standard error.
Status setup_logger();
// Same, with an explicit log directory.
Status setup_logger_in(const std::filesystem::path& logs_dir);

// The level a specification names; nothing when it cannot be used.
std::optional<log::Level> parse_level_spec(std::string_view spec);
// "2024-05-02 14:03:07.123456 +02:00": local time, fraction only when not zero.
std::string format_time(std::chrono::system_clock::time_point tp);
// "app_r2024-05-02_14-03-07.log"
std::string log_file_name(std::chrono::system_clock::time_point tp);

}  // namespace project::app::logger
