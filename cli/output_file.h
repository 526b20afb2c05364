#pragma once
// One text output of a run. A file is replaced whole through AtomicFile (a
// temporary beside it, renamed over it by commit()), so a failed or
// interrupted run leaves an earlier file at that path as it was. "-" writes
// to standard output as the run goes.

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

class OutputFile {
public:
    // Reserves the temporary file; throws OutputError when the target's folder
    // cannot take it or the target is a folder.
    explicit OutputFile(std::string target);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Buffered. The first failure is kept, later writes are dropped, and commit() reports it.
    void write(std::string_view bytes);
    // Flushes and replaces the target (for standard output, flushes). Throws OutputError.
    void commit();

private:
    void flush();

    std::string target_;
    std::optional<AtomicFile> file_;  // empty for standard output
    std::string buffer_;
    std::string error_;
};

}  // namespace qo::cli
