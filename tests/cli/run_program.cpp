/*
 * Starts the CLI executable as a child process for tests and gathers its output and exit status
 * into a ProgramRun. RunningProgram connects the child to three pipes: the constructor forks and
 * execs with the pipe ends placed on the child's standard streams, wait_for_error may read
 * standard error early and keep it in err_read_, and finish feeds the input, drains both outputs
 * with poll and reaps the child. run_cli_on_terminal gives the child a pseudo-terminal instead and
 * only reads from it. The destructor calls finish for a child not yet reaped.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace qo::test {

namespace {

// The CLI's argument vector, made before fork: the child may only exec it.
struct CommandLine {
    // argv holds pointers into the strings in texts, so texts must not change once the loop has
    // run. The closing nullptr ends the list, as execv requires. All of this is built before fork,
    // so the child never allocates.
    explicit CommandLine(const std::vector<std::string>& arguments) : texts{QO_CLI_EXECUTABLE} {
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
    }
    std::vector<std::string> texts;
    std::vector<char*> argv;
};

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder) {
    // A child that stops reading its input must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // With O_CLOEXEC, no pipe end reaches the executed program except the copies dup2 puts on
    // descriptors 0 to 2, because dup2 clears the flag on the copy.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    CommandLine command(arguments);
    const std::string cwd = folder.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Exit codes 126 and 127 let a test tell a failed chdir from a failed exec by the status
    // alone.
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(command.argv[0], command.argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has already closed the child's ends, so reading out_ or err_ gives end of file
    // once the child has closed its own.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

RunningProgram::~RunningProgram() {
    // finish with empty input closes standard input, drains both outputs and reaps the child, so
    // no zombie is left behind.
    if (pid_ > 0) finish();
}

// Each block read is appended to err_read_, and the whole text is searched each time, so a match
// split across two reads is still found. The read blocks until the child writes or closes standard
// error.
bool RunningProgram::wait_for_error(const std::string& text) {
    char buf[4096];
    while (err_read_.find(text) == std::string::npos) {
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        err_read_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Empty input closes standard input at once, so the child sees end of file. Otherwise the
// descriptor is made non-blocking, so a large write never stalls while the child is itself blocked
// writing output.
ProgramRun RunningProgram::finish(const std::string& input) {
    ProgramRun run;
    run.err = std::move(err_read_);
    std::size_t written = 0;
    if (input.empty()) {
        ::close(in_);
        in_ = -1;
    } else {
        ::fcntl(in_, F_SETFL, O_NONBLOCK);
    }
    // The loop runs until both outputs reach end of file. Standard input is polled only while in_
    // is open, because poll ignores a negative descriptor.
    int readers[2] = {out_, err_};
    std::string* sinks[2] = {&run.out, &run.err};
    while (readers[0] >= 0 || readers[1] >= 0) {
        pollfd fds[3] = {{readers[0], POLLIN, 0}, {readers[1], POLLIN, 0}, {in_, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (readers[i] < 0 || fds[i].revents == 0) continue;
            // A read of 0, or an error other than EINTR, closes that stream. Its sink keeps
            // whatever arrived before.
            const ssize_t n = ::read(readers[i], buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(readers[i]);
                readers[i] = -1;
            }
        }
        if (in_ >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(in_, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write, such as EPIPE after the child closed its input (SIGPIPE is ignored),
            // gives up on the rest. Closing in_ once everything is written gives the child end of
            // file.
            if (n < 0 || written == input.size()) {
                ::close(in_);
                in_ = -1;
            }
        }
    }
    if (in_ >= 0) ::close(in_);
    in_ = out_ = err_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by signal n reports 128 + n, so signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// forkpty makes the child's standard streams the slave side of a pseudo-terminal. The parent gives
// no input and only reads from the master side.
ProgramRun run_cli_on_terminal(const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder) {
    CommandLine command(arguments);
    const std::string cwd = folder.string();

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(command.argv[0], command.argv.data());
        ::_exit(127);
    }
    // Both the child's output and its error reach the one terminal and land in run.out, so run.err
    // stays empty.
    ProgramRun run;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(terminal, buf, sizeof buf);
        if (n > 0) {
            run.out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: the program is gone and the terminal closed
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace qo::test
