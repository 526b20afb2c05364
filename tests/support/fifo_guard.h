#pragma once
// A named pipe for code that must never wait on one. Should the code under
// test block in open() anyway, the guard wakes it after a grace period
// (opening read-write counts as a reader and a writer) and remembers that it
// had to, so such a regression fails instead of hanging the test program.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qo::test {

class FifoGuard {
public:
    explicit FifoGuard(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
        // A writer woken this way later finds no reader: EPIPE rather than a killed test.
        previous_handler_ = std::signal(SIGPIPE, SIG_IGN);
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (stopping_.wait_for(lock, std::chrono::seconds(5), [this] { return stop_; })) return;
            // Repeated: the blocked open may come after one release.
            while (!stop_) {
                released_ = true;
                const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                stopping_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
            }
        });
    }
    ~FifoGuard() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopping_.notify_all();
        thread_.join();
        std::signal(SIGPIPE, previous_handler_);
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // True when something had blocked on the pipe and had to be woken.
    bool released() const { return released_; }

private:
    std::filesystem::path path_;
    void (*previous_handler_)(int) = nullptr;
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace qo::test
