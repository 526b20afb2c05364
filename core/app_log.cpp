#include "app_log.h"

#include <fcntl.h>
#include <sys/stat.h>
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
int log_fd = STDERR_FILENO;                      // standard error until a log file is open; -1 discards
std::function<void(std::string_view)> log_sink;  // in place of log_fd when set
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

// Control characters as escapes, so no message (a file name, say) can end
// its line early and forge the next one.
void append_escaped(std::string& line, std::string_view message) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            line += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 0xF];
        } else {
            line += c;
        }
    }
}

void write_line(const char* level, std::string_view message) {
    std::lock_guard lock(log_mutex);
    if (log_fd < 0 && !log_sink) return;
    std::string line = time_stamp();
    line += " - ";
    line += level;
    line += " - ";
    append_escaped(line, message);
    line += '\n';
    // One write per line under one lock: lines never interleave, and each is
    // on disk (in the kernel) before the call returns.
    if (log_sink)
        log_sink(line);
    else
        write_all(log_fd, line);
}

}  // namespace

void open_log(const std::filesystem::path& path) {
    // Non-blocking, so a named pipe without a reader cannot hold up start-up;
    // only a regular file is taken, since a pipe or a device could block later writes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    std::string error = fd < 0 ? std::strerror(errno) : "";
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
        error = "not a regular file";
    }
    if (fd >= 0) ::fcntl(fd, F_SETFL, O_APPEND);  // ordinary blocking writes from here on
    {
        std::lock_guard lock(log_mutex);
        if (log_fd >= 0 && log_fd != STDERR_FILENO) ::close(log_fd);
        log_fd = fd >= 0 ? fd : STDERR_FILENO;
        log_sink = nullptr;
    }
    if (fd < 0) {
        std::string note = "Could not open log file ";
        append_escaped(note, path.string());
        note += ": " + error + "; logging to standard error\n";
        std::lock_guard lock(log_mutex);
        write_all(STDERR_FILENO, note);
    }
}

void open_log_sink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(log_mutex);
    if (log_fd >= 0 && log_fd != STDERR_FILENO) ::close(log_fd);
    log_fd = -1;
    log_sink = std::move(sink);
}

void discard_log() {
    std::lock_guard lock(log_mutex);
    if (log_fd >= 0 && log_fd != STDERR_FILENO) ::close(log_fd);
    log_fd = -1;
    log_sink = nullptr;
}

void log_info(std::string_view message) { write_line("INFO", message); }

void log_warning(std::string_view message) { write_line("WARNING", message); }

std::string log_escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    append_escaped(out, message);
    return out;
}

void log_error(std::string_view message) {
    if (thread_capture != nullptr) thread_capture->errors.emplace_back(message);
    write_line("ERROR", message);
}

ThreadLogCapture::ThreadLogCapture() : outer_(thread_capture) { thread_capture = this; }

ThreadLogCapture::~ThreadLogCapture() { thread_capture = outer_; }

}  // namespace qo
