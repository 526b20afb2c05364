#pragma once
// The application log, aoi_tool.log: "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message".
// Callable from any thread; each line is written whole.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qo {

inline constexpr const char* kLogFileName = "aoi_tool.log";

// Opens (appends to, creating if needed) the log file. If it cannot be opened
// the log goes to standard error and the program runs on.
void open_log(const std::filesystem::path& path = kLogFileName);

// Hands every further line, whole and with its line break, to `sink` instead
// of a file, one call per line under the log's lock, until open_log or
// discard_log. `sink` must not throw.
void open_log_sink(std::function<void(std::string_view line)> sink);

// Drops every further line until open_log is called again: for a program that
// reports on its own and keeps a log only when asked to.
void discard_log();

void log_info(std::string_view message);
void log_warning(std::string_view message);
void log_error(std::string_view message);

// A message as a log line shows it: control characters as escapes ("\n",
// "\x0d"), so a file name cannot end its line early.
std::string log_escaped(std::string_view message);

// While alive, the ERROR messages logged on the thread that made it are also
// kept here, in order, so a caller can say why a call it made was refused.
class ThreadLogCapture {
public:
    ThreadLogCapture();
    ~ThreadLogCapture();
    ThreadLogCapture(const ThreadLogCapture&) = delete;
    ThreadLogCapture& operator=(const ThreadLogCapture&) = delete;

    std::vector<std::string> errors;

private:
    ThreadLogCapture* outer_;
};

}  // namespace qo
