#pragma once
// A named pipe for code that must leave it alone. The guard holds both of its
// ends from the start, so an open of either kind completes at once instead of
// waiting for a partner, and it notes every open by anyone else (inotify), so
// opened() tells the truth however long the code under test takes. After such
// an open it lets go of the pipe and keeps waking whatever opens it, so a
// regression fails instead of hanging the test program.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace qo::test {

class FifoGuard {
public:
    explicit FifoGuard(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
        // A writer that finds the pipe let go gets EPIPE rather than a killed test.
        previous_handler_ = std::signal(SIGPIPE, SIG_IGN);
        held_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        // Watched after the guard's own open, so only others' opens are noted.
        if (held_ < 0 || watch_ < 0 || stop_ < 0 || ::inotify_add_watch(watch_, path_.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot guard the pipe " + path_.string());
        thread_ = std::thread([this] { guard(); });
    }
    ~FifoGuard() {
        const std::uint64_t one = 1;
        if (::write(stop_, &one, sizeof one) != sizeof one) std::terminate();
        thread_.join();
        if (held_ >= 0) ::close(held_);
        ::close(watch_);
        ::close(stop_);
        std::signal(SIGPIPE, previous_handler_);
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // True when anything but the guard has opened the pipe. The kernel queues
    // the note before that open returns, so whatever ended before this call counts.
    bool opened() const {
        std::lock_guard lock(mutex_);
        take_notes();
        return opened_;
    }

private:
    // Reads the queued notes; the mutex is held.
    void take_notes() const {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) opened_ = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
    }

    void guard() {
        for (;;) {
            pollfd fds[3] = {{stop_, POLLIN, 0}, {watch_, POLLIN, 0}, {held_, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents != 0) return;
            // What a writer put in is taken out, so it never waits on a full pipe.
            if (fds[2].revents & POLLIN) {
                char buffer[65536];
                while (::read(held_, buffer, sizeof buffer) > 0) {
                }
            }
            std::lock_guard lock(mutex_);
            take_notes();
            if (opened_) break;
        }
        // The test has failed. A reader now meets the end of the stream and a
        // writer EPIPE; whatever opens the pipe later is woken (opening
        // read-write counts as a reader and a writer) until the guard goes.
        ::close(held_);
        held_ = -1;
        pollfd stop{stop_, POLLIN, 0};
        while (::poll(&stop, 1, 10) == 0) {
            const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }

    std::filesystem::path path_;
    void (*previous_handler_)(int) = nullptr;
    int held_ = -1;
    int watch_ = -1;
    int stop_ = -1;
    mutable std::mutex mutex_;
    mutable bool opened_ = false;
    std::thread thread_;
};

// A named pipe with nobody at either end, for code that may open it but must
// not wait for a partner (a blocking open would hold up start-up). It watches
// the thread that made it: once the kernel reports that thread asleep waiting
// for a pipe's partner, it records that and wakes it (opening read-write counts
// as a reader and a writer), so the regression fails instead of hanging.
class LoneFifo {
public:
    explicit LoneFifo(std::filesystem::path path)
        : path_(std::move(path)), wait_channel_("/proc/self/task/" + std::to_string(::gettid()) + "/wchan") {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (stop_ < 0) throw std::runtime_error("eventfd failed");
        thread_ = std::thread([this] { watch(); });
    }
    ~LoneFifo() {
        const std::uint64_t one = 1;
        if (::write(stop_, &one, sizeof one) != sizeof one) std::terminate();
        thread_.join();
        ::close(stop_);
    }
    LoneFifo(const LoneFifo&) = delete;
    LoneFifo& operator=(const LoneFifo&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // True when the thread waited in opening a pipe and had to be woken.
    bool waited() const { return waited_; }

private:
    void watch() {
        // A look at the thread every few milliseconds; whether it waits is the
        // kernel's word, not a matter of how long anything took.
        pollfd stop{stop_, POLLIN, 0};
        while (::poll(&stop, 1, 10) == 0) {
            std::string channel;
            std::ifstream(wait_channel_) >> channel;
            if (channel != "wait_for_partner" && channel != "fifo_open") continue;
            waited_ = true;
            const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }

    std::filesystem::path path_;
    std::string wait_channel_;
    int stop_ = -1;
    std::atomic<bool> waited_{false};
    std::thread thread_;
};

}  // namespace qo::test
