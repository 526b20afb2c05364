#pragma once
// Runs quorrel-ostrelle-batch as a child process, as a shell or a workflow would.

#include <filesystem>
#include <string>
#include <vector>

namespace qo::test {

struct ProgramRun {
    int status = -1;  // exit status; 128 + n when killed by signal n
    std::string out;
    std::string err;
};

// Runs the CLI with `arguments` in the working folder `folder` (the current one
// when empty), `input` on its standard input.
ProgramRun run_cli(const std::vector<std::string>& arguments, const std::string& input = {},
                   const std::filesystem::path& folder = {});

}  // namespace qo::test
