#pragma once
// quorrel-ostrelle-batch from arguments to exit status.

namespace qo::cli {

enum ExitStatus : int {
    kAllAnalysed = 0,
    kSomeSkipped = 1,  // some files skipped or without a picture; outputs written
    kUsageError = 2,   // nothing written
    kOutputFailed = 3,
    kInterrupted = 130,  // 128 + SIGINT, as shells report it; nothing committed
};

int run_cli(int argc, char** argv);

}  // namespace qo::cli
