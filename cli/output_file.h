#pragma once
// One text output of a run. A file is written to a temporary file beside its
// target and renamed over it by commit(), so a failed or interrupted run leaves
// an earlier file at that path whole and no partial file behind. "-" writes
// to standard output as the run goes.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qo::cli {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Reserves the temporary file; throws OutputError when the target's folder
    // cannot take it or the target is a folder.
    explicit OutputFile(std::string target);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Buffered. The first failure is kept, later writes are dropped, and commit() reports it.
    void write(std::string_view bytes);
    // Flushes, syncs and renames over the target. Throws OutputError.
    void commit();

    const std::string& target() const { return target_; }
    bool failed() const { return !error_.empty(); }

private:
    void flush();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    std::string buffer_;
    std::string error_;
    bool committed_ = false;
};

}  // namespace qo::cli
