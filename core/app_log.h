#pragma once
// The application log, aoi_tool.log: "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message".
// Callable from any thread; each line is written whole.

#include <filesystem>
#include <string_view>

namespace qo {

inline constexpr const char* kLogFileName = "aoi_tool.log";

// Opens (appends to, creating if needed) the log file. If it cannot be opened
// the log goes to standard error and the program runs on.
void open_log(const std::filesystem::path& path = kLogFileName);

void log_info(std::string_view message);
void log_warning(std::string_view message);
void log_error(std::string_view message);

}  // namespace qo
