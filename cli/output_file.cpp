#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "cli_options.h"

namespace qo::cli {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

std::string folder_of(const std::string& target) {
    const std::filesystem::path path(target);
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    if (target_ == kStandardStream) {
        fd_ = STDOUT_FILENO;
        return;
    }
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw OutputError("cannot write " + target_ + ": it is a folder");
    const std::string folder = folder_of(target_);
    const std::string name = std::filesystem::path(target_).filename().string();
    std::random_device random;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = folder + "/." + name + "." + std::to_string(random()) + ".tmp";
        // 0666 so the umask applies as for any new file.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd_ < 0 && error != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_.clear();
        throw OutputError("cannot write " + target_ + ": " + std::strerror(error));
    }
    buffer_.reserve(kBufferBytes);
}

OutputFile::~OutputFile() {
    if (temp_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
}

void OutputFile::write(std::string_view bytes) {
    if (failed()) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferBytes) flush();
}

void OutputFile::flush() {
    std::size_t done = 0;
    while (done < buffer_.size() && !failed()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = std::strerror(n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void OutputFile::commit() {
    flush();
    const std::string shown = target_ == kStandardStream ? std::string("standard output") : target_;
    if (failed()) throw OutputError("cannot write " + shown + ": " + error_);
    if (temp_.empty()) return;
    // On disk before it replaces the earlier file.
    const bool synced = ::fsync(fd_) == 0;
    int error = errno;
    const bool closed = ::close(fd_) == 0;
    if (synced) error = errno;
    fd_ = -1;
    if (!synced || !closed) throw OutputError("cannot write " + shown + ": " + std::strerror(error));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw OutputError("cannot replace " + shown + ": " + std::strerror(errno));
    committed_ = true;
}

}  // namespace qo::cli
