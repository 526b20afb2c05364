/*
 * Writes a run's text outputs to standard output, to a file replaced through AtomicFile, or
 * straight into a pass-through target: a named pipe, a character device, or a name of an already
 * open descriptor. OutputFile collects writes in a 1 MiB buffer and flushes them into whichever
 * destination its constructor chose, keeping the first write failure for commit() to report.
 * PassThrough opens its target only at the first write or close, and polls a pipe with no reader
 * until the flag given to stop_waiting_when is set. StagedPassThrough copies a finished staged
 * file into a PassThrough, and LogPassThrough routes each log line into one through the log sink.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "app_log.h"
#include "cli_options.h"

namespace qo::cli {

namespace {

// 1 MiB: both the size at which OutputFile flushes and the chunk size StagedPassThrough::send
// reads in.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
// The pause between attempts to open a pipe that has no reader yet; it also bounds how soon a set
// stop flag is noticed.
constexpr auto kReaderPoll = std::chrono::milliseconds(50);

// Set by stop_waiting_when and read in PassThrough::open; atomic so another thread can install it
// while an open is polling. Null means the wait never gives up.
std::atomic<const std::atomic<bool>*> stop_flag{nullptr};

// Loops because write may take only part of the bytes. EINTR retries, a zero return becomes EIO so
// the loop cannot spin, and any other failure throws system_error carrying the name.
void write_all(int fd, std::string_view bytes, const std::string& name) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), name);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The number N of /dev/stdout (1), /dev/stderr (2), /dev/fd/N or
// /proc/self/fd/N; -1 for any other name.
int descriptor_in_name(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    // The process's own pid spelled out, since /proc/<pid>/fd/N names the same descriptors as
    // /proc/self/fd/N.
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      std::string("/proc/thread-self/fd/"), own}) {
        if (!path.starts_with(prefix)) continue;
        int number = -1;
        const char* first = path.data() + prefix.size();
        const char* last = path.data() + path.size();
        const auto [end, error] = std::from_chars(first, last, number);
        // Only a whole, purely numeric tail counts: "/dev/fd/3x", "/dev/fd/" and a number too
        // large for int all give -1. The first prefix that matches decides, and later prefixes are
        // not tried.
        return error == std::errc() && end == last && first != last ? number : -1;
    }
    return -1;
}

// The descriptor a path names, following its links by name as the kernel
// would; -1 when it names none.
int named_descriptor(const std::string& path) {
    std::error_code ec;
    // Made absolute first, so a relative link target resolves against the right folder and the
    // absolute prefixes can match.
    std::filesystem::path at = std::filesystem::absolute(path, ec);
    if (ec) return -1;
    // Follows at most 40 links, so a cycle of links ends with -1 instead of looping forever.
    for (int hops = 0; hops < 40; ++hops) {
        // Normalised on each hop so "." and ".." taken from a link target do not hide a prefix;
        // this is lexical only.
        at = at.lexically_normal();
        if (const int fd = descriptor_in_name(at.string()); fd >= 0) return fd;
        // Only the last component is tested as a link; a name that is neither a descriptor name
        // nor a link names no descriptor.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return -1;
        const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec) return -1;
        // A relative target is taken from the link's own folder. Example: /tmp/out pointing to
        // ../dev/stdout becomes /tmp/../dev/stdout, which the next hop normalises to /dev/stdout,
        // giving 1.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return -1;
}

// Writes one escaped line straight to standard error; a failure to write it is ignored.
void note(const std::string& text) {
    const std::string line = std::string(kProgramName) + ": " + log_escaped(text) + "\n";
    (void)::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

// Existing pipes and character devices are written into, and so is any name that resolves to a
// descriptor name, even when that descriptor leads to a regular file.
bool is_pass_through(const std::string& path) {
    const DestinationKind kind = destination_kind(path);
    return kind == DestinationKind::named_pipe || kind == DestinationKind::character_device ||
           named_descriptor(path) >= 0;
}

void check_output_destination(const std::string& option, const std::string& path) {
    // F_GETFD fails when the descriptor is not open, so this checks it without opening the path.
    if (const int fd = named_descriptor(path); fd >= 0 && ::fcntl(fd, F_GETFD) < 0)
        throw UsageError(option + " " + path + ": descriptor " + std::to_string(fd) + " is not open");
    const DestinationKind kind = destination_kind(path);
    // Anything else, such as a folder or a socket, is refused, using the kind's name from
    // destination_kind_name.
    if (kind == DestinationKind::absent || kind == DestinationKind::regular_file || is_pass_through(path))
        return;
    throw UsageError(option + " " + path + ": it is " + destination_kind_name(kind) +
                     "; an output is a file, a named pipe or a character device");
}

void stop_waiting_when(const std::atomic<bool>* flag) { stop_flag.store(flag); }

// The descriptor is looked up once, here. This reads path_ after the move, which works because
// path_ is declared before descriptor_ and so is initialised first.
PassThrough::PassThrough(std::string path) : path_(std::move(path)), descriptor_(named_descriptor(path_)) {}

PassThrough::~PassThrough() {
    if (fd_ >= 0) ::close(fd_);
}

void PassThrough::open() {
    // The shell's own descriptor, shared as a second writer shares it: where
    // it points into a file, the rows go on from there (`>>`, `{ ...; } > f`).
    if (descriptor_ >= 0) {
        // Duplicated rather than used as it is, so closing fd_ later leaves the shell's descriptor
        // open; close-on-exec keeps the copy out of child processes.
        fd_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path_);
        return;
    }
    bool waiting = false;
    for (;;) {
        // Non-blocking: a pipe without a reader fails at once (ENXIO) instead
        // of holding the run where an interrupt cannot end it.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) break;
        const int error = errno;
        if (error == EINTR) continue;
        // ENXIO is the only error that waits, since it is what a non-blocking write-only open of a
        // pipe with no reader returns; every other error throws.
        if (error != ENXIO) throw std::system_error(error, std::generic_category(), path_);
        const std::atomic<bool>* stop = stop_flag.load();
        // Checked before each sleep, so an interrupt ends the wait within about one poll interval.
        if (stop != nullptr && stop->load())
            throw std::system_error(ECANCELED, std::generic_category(),
                                    path_ + " (interrupted while waiting for a reader)");
        // The notice is written once per open, not on every poll.
        if (!waiting) note("waiting for a reader of " + path_);
        waiting = true;
        std::this_thread::sleep_for(kReaderPoll);
    }
    // Something else may have taken its place since it was looked at: never
    // write into the middle of a regular file.
    struct stat info {};
    // The opened descriptor is checked rather than the path, so a swap between the earlier look
    // and the open cannot send writes into a regular file.
    if (::fstat(fd_, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(EEXIST, std::generic_category(),
                                path_ + ": no longer a named pipe or character device");
    }
    // Ordinary blocking writes from here on, at the reader's pace.
    (void)::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

// A call may block inside open() until a reader appears, and later in write_all at the reader's
// pace.
void PassThrough::write(std::string_view bytes) {
    if (fd_ < 0) open();
    write_all(fd_, bytes, path_);
}

void PassThrough::close() {
    if (fd_ < 0) open();
    const int fd = fd_;
    // fd_ is cleared before closing, so a close that throws does not leave the destructor closing
    // the same number again.
    fd_ = -1;
    // EINTR from close is not treated as a failure; the descriptor counts as closed either way.
    if (::close(fd) != 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), path_);
}

StagedPassThrough::StagedPassThrough(std::string target) : target_(std::move(target)) {
    std::error_code ec;
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created folder's name;
    // the folder is made with owner-only permissions.
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "quorrel-ostrelle-XXXXXX").string();
    // The error message comes from ec when the temporary folder could not be found, and from errno
    // when mkdtemp failed.
    if (ec || ::mkdtemp(pattern.data()) == nullptr)
        throw OutputError("cannot make a private temporary folder in " + pattern + ": " +
                          (ec ? ec.message() : std::strerror(errno)));
    folder_ = pattern;
    staged_ = folder_ / "staged";
}

// Removes the folder and the staged file whether or not send ran; errors are ignored.
StagedPassThrough::~StagedPassThrough() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void StagedPassThrough::send() {
    const int fd = ::open(staged_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), staged_.string());
    // Reads 1 MiB at a time. A zero read ends the copy at end of file, and a read error stops it
    // but is thrown only after the descriptor is closed.
    std::string chunk(kBufferBytes, '\0');
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        try {
            // A failed write closes the staged file before the error is passed on.
            target_.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd);
    if (error != 0) throw std::system_error(error, std::generic_category(), staged_.string());
    // The target is closed only after the whole file was sent without a read error.
    target_.close();
}

LogPassThrough::LogPassThrough(std::string path) : through_(std::move(path)) {
    // Each logged line goes straight to the pass-through. After the first failure, later lines are
    // dropped and the message is kept for close().
    open_log_sink([this](std::string_view line) {
        if (!error_.empty()) return;
        try {
            through_.write(line);
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    });
}

LogPassThrough::~LogPassThrough() { discard_log(); }

void LogPassThrough::close() {
    // The log is discarded first, so no further line can touch error_ while it is read or while
    // the target closes.
    discard_log();
    // The pass-through is closed only if every line went through; otherwise the first line's error
    // is what gets reported.
    if (error_.empty()) {
        try {
            through_.close();
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    if (!error_.empty()) throw OutputError("cannot write " + error_);
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    buffer_.reserve(kBufferBytes);
    // kStandardStream leaves both file_ and through_ empty, which flush() takes to mean standard
    // output.
    if (target_ == kStandardStream) return;
    if (is_pass_through(target_)) {
        through_ = std::make_unique<PassThrough>(target_);
        return;
    }
    try {
        file_.emplace(target_);
    } catch (const std::system_error& e) {
        throw OutputError(std::string("cannot write ") + e.what());
    }
}

void OutputFile::write(std::string_view bytes) {
    // After a failure, bytes are dropped rather than buffered, so memory does not grow.
    if (!error_.empty()) return;
    buffer_.append(bytes);
    // Flushes once the buffer reaches 1 MiB; a single large write can take it past that before the
    // flush.
    if (buffer_.size() >= kBufferBytes) flush();
}

void OutputFile::flush() {
    // The buffer is cleared even while a failure is kept, so dropped bytes are not held.
    if (!error_.empty() || buffer_.empty()) {
        buffer_.clear();
        return;
    }
    try {
        if (file_)
            file_->write(buffer_);
        else if (through_)
            through_->write(buffer_);
        else
            write_all(STDOUT_FILENO, buffer_, "standard output");
    } catch (const std::system_error& e) {
        // Only system_error is caught and kept. The first one wins, because later flushes return
        // early.
        error_ = e.what();
    }
    buffer_.clear();
}

void OutputFile::commit() {
    // The final flush comes first, so a failure in the last chunk is reported before the target is
    // replaced or closed.
    flush();
    if (!error_.empty()) throw OutputError("cannot write " + error_);
    try {
        // Standard output has neither member and is only flushed.
        if (file_) file_->commit();
        if (through_) through_->close();
    } catch (const std::system_error& e) {
        throw OutputError(std::string("cannot write ") + e.what());
    }
}

}  // namespace qo::cli
