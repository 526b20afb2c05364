#pragma once
// One text output of a run. A file is replaced whole through AtomicFile (a
// temporary beside it, renamed over it by commit()), so a failed or
// interrupted run leaves an earlier file at that path as it was. "-" writes
// to standard output as the run goes, and so does an existing named pipe or
// character device (`--csv >(gzip > x.gz)`) or a name of the shell's own
// descriptors (`--csv /dev/stdout`): written straight into, never replaced.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "atomic_file.h"

namespace qo::cli {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for a destination that is written straight into rather than replaced:
// a named pipe or character device, or a name of a descriptor the shell opened
// (/dev/stdout, /dev/fd/3, /proc/self/fd/1), whatever it leads to, so that
// `--csv /dev/stdout >> all.csv` appends as it would for any other program.
bool is_pass_through(const std::string& path);

// Throws UsageError "{option} {path}: it is a socket, ..." unless `path` names
// nothing, a regular file, a named pipe, a character device or a descriptor
// that is open. Looks without opening, so nothing waits on a pipe.
void check_output_destination(const std::string& option, const std::string& path);

// Once `flag` is set (by the first interrupt), a write waiting for a pipe's
// reader gives up.
void stop_waiting_when(const std::atomic<bool>* flag);

// Writes straight into a named pipe or character device, or through the
// descriptor a name such as /dev/stdout stands for: no temporary, no rename.
// Opened at the first write, not before, so a pipe's reader may start while
// the run analyses. Until a reader comes the write waits, says so once on
// standard error, and gives up when the run is interrupted.
class PassThrough {
public:
    explicit PassThrough(std::string path);
    ~PassThrough();
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    // All of `bytes`; throws std::system_error naming the path.
    void write(std::string_view bytes);
    // Opens it if nothing was written (a reader then sees an empty stream)
    // and closes it. Throws std::system_error.
    void close();

private:
    void open();

    std::string path_;
    int descriptor_;  // the open descriptor the path names, or -1
    int fd_ = -1;
};

// A pass-through output made whole first, for a writer that needs a file it
// can seek in (the workbook): built in a private folder in the system's
// temporary folder, then sent. The folder goes with this object.
class StagedPassThrough {
public:
    explicit StagedPassThrough(std::string target);  // throws OutputError
    ~StagedPassThrough();
    StagedPassThrough(const StagedPassThrough&) = delete;
    StagedPassThrough& operator=(const StagedPassThrough&) = delete;

    // Where the writer makes the file.
    const std::filesystem::path& staging_path() const { return staged_; }
    // Sends the made file to the target. Throws std::system_error.
    void send();

private:
    PassThrough target_;
    std::filesystem::path folder_;
    std::filesystem::path staged_;
};

// --log into a pipe or device: each line goes there as it is logged.
class LogPassThrough {
public:
    explicit LogPassThrough(std::string path);  // takes over the log
    ~LogPassThrough();                          // and leaves it discarded
    LogPassThrough(const LogPassThrough&) = delete;
    LogPassThrough& operator=(const LogPassThrough&) = delete;

    // Ends the log. Throws OutputError with the first failure to write a line.
    void close();

private:
    PassThrough through_;
    std::string error_;  // written under the log's lock, read after it is discarded
};

class OutputFile {
public:
    // Reserves the temporary file (none for a pipe or device); throws
    // OutputError when the target's folder cannot take it or the target is
    // something a file must not replace.
    explicit OutputFile(std::string target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Buffered. The first failure is kept, later writes are dropped, and commit() reports it.
    void write(std::string_view bytes);
    // Flushes and replaces the target (for standard output, flushes; for a
    // pipe or device, closes it). Throws OutputError.
    void commit();

private:
    void flush();

    std::string target_;
    std::optional<AtomicFile> file_;        // a file to replace
    std::unique_ptr<PassThrough> through_;  // a pipe or device; neither: standard output
    std::string buffer_;
    std::string error_;
};

}  // namespace qo::cli
