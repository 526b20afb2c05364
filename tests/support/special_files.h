#pragma once
// Files that are not regular files, made inside a test's own folder: a
// character device, a bound socket, and a reader at the far end of a named pipe.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace qo::test {

// A character device like the system's null device (writes vanish). False
// where the test may not make devices.
inline bool make_null_device(const std::filesystem::path& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// A listening AF_UNIX socket at `path`, closed when destroyed.
class BoundSocket {
public:
    explicit BoundSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.string().size() >= sizeof address.sun_path)
            throw std::runtime_error("cannot make a socket at " + path.string());
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0)
            throw std::runtime_error("cannot bind a socket at " + path.string());
    }
    ~BoundSocket() { ::close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int fd_;
};

// Makes a named pipe at `path` and reads everything written into it on a
// thread of its own. The read end is open from the start, so a writer never
// waits for it; a writer that never comes leaves finish() with nothing.
class FifoReader {
public:
    // `make`: false to read a pipe that is already there.
    explicit FifoReader(std::filesystem::path path, bool make = true) : path_(std::move(path)) {
        if (make && ::mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + path_.string());
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the pipe " + path_.string());
        thread_ = std::thread([this] { read_all(); });
    }
    ~FifoReader() {
        if (thread_.joinable()) finish();
        ::close(fd_);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Call once the writer has ended: what came through the pipe.
    std::string finish() {
        stop_ = true;
        thread_.join();
        return text_;
    }

private:
    // Linux reports no hang-up before a first writer has come, so the loop
    // waits for one; the poll period only lets finish() end it.
    void read_all() {
        for (;;) {
            pollfd entry{fd_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, 20);
            if (ready > 0 && drain()) return;
            if (stop_) {
                drain();
                return;
            }
        }
    }

    // Reads what is there; true at the end of the stream.
    bool drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                text_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n == 0;
        }
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qo::test
