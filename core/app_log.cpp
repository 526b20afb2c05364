#include "app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace qo {

namespace {

std::mutex log_mutex;
int log_fd = STDERR_FILENO;  // standard error until a log file is open; -1 discards
thread_local ThreadLogCapture* thread_capture = nullptr;

// Writes the whole buffer, retrying short writes; the caller holds log_mutex.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to report a failing log
        done += static_cast<std::size_t>(n);
    }
}

std::string time_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[64];
    const std::size_t len = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    char ms[8];
    std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return std::string(buf, len) + ms;
}

void write_line(const char* level, std::string_view message) {
    std::lock_guard lock(log_mutex);
    if (log_fd < 0) return;
    std::string line = time_stamp();
    line += " - ";
    line += level;
    line += " - ";
    line += message;
    line += '\n';
    // One write per line under one lock: lines never interleave, and each is
    // on disk (in the kernel) before the call returns.
    write_all(log_fd, line);
}

}  // namespace

void open_log(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const int error = errno;
    {
        std::lock_guard lock(log_mutex);
        if (log_fd >= 0 && log_fd != STDERR_FILENO) ::close(log_fd);
        log_fd = fd >= 0 ? fd : STDERR_FILENO;
    }
    if (fd < 0) {
        const std::string note = "Could not open log file " + path.string() + ": " + std::strerror(error) +
                                 "; logging to standard error\n";
        std::lock_guard lock(log_mutex);
        write_all(STDERR_FILENO, note);
    }
}

void discard_log() {
    std::lock_guard lock(log_mutex);
    if (log_fd >= 0 && log_fd != STDERR_FILENO) ::close(log_fd);
    log_fd = -1;
}

void log_info(std::string_view message) { write_line("INFO", message); }

void log_error(std::string_view message) {
    if (thread_capture != nullptr) thread_capture->errors.emplace_back(message);
    write_line("ERROR", message);
}

ThreadLogCapture::ThreadLogCapture() : outer_(thread_capture) { thread_capture = this; }

ThreadLogCapture::~ThreadLogCapture() { thread_capture = outer_; }

}  // namespace qo
