#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli_options.h"

namespace qo::cli {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

void write_standard_output(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "standard output");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    buffer_.reserve(kBufferBytes);
    if (target_ == kStandardStream) return;
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw OutputError("cannot write " + target_ + ": it is a folder");
    try {
        file_.emplace(target_);
    } catch (const std::system_error& e) {
        throw OutputError(std::string("cannot write ") + e.what());
    }
}

void OutputFile::write(std::string_view bytes) {
    if (!error_.empty()) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferBytes) flush();
}

void OutputFile::flush() {
    try {
        if (file_)
            file_->write(buffer_);
        else
            write_standard_output(buffer_);
    } catch (const std::system_error& e) {
        error_ = e.what();
    }
    buffer_.clear();
}

void OutputFile::commit() {
    flush();
    if (!error_.empty()) throw OutputError("cannot write " + error_);
    if (!file_) return;
    try {
        file_->commit();
    } catch (const std::system_error& e) {
        throw OutputError(std::string("cannot write ") + e.what());
    }
}

}  // namespace qo::cli
