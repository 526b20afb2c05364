#pragma once
// Runs quorrel-ostrelle-batch as a child process, as a shell or a workflow would.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qo::test {

struct ProgramRun {
    int status = -1;  // exit status; 128 + n when killed by signal n
    std::string out;
    std::string err;
};

// The CLI started with `arguments` in the working folder `folder` (the current
// one when empty). Nothing is read from it until finish(), so a run that
// writes a lot to standard output stalls there meanwhile.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Reads its standard error until `text` has appeared (true) or the stream
    // ends (false). What was read is still part of finish()'s err.
    bool wait_for_error(const std::string& text);
    // Writes `input` to its standard input, reads both outputs to the end and waits for it.
    ProgramRun finish(const std::string& input = {});

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string err_read_;  // by wait_for_error
};

// The CLI with a terminal as its standard input, output and error (a
// pseudo-terminal, as a shell window gives it). `out` is everything the
// terminal received, with the terminal's "\r\n" line ends; `err` stays empty.
ProgramRun run_cli_on_terminal(const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder);

inline ProgramRun run_cli(const std::vector<std::string>& arguments, const std::string& input = {},
                          const std::filesystem::path& folder = {}) {
    return RunningProgram(arguments, folder).finish(input);
}

}  // namespace qo::test
