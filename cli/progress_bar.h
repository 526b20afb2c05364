#pragma once
// Standard error of a run: problem lines, and a progress bar when it is a terminal.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qo::cli {

class ProgressBar {
public:
    // `shown` false: only messages are written.
    ProgressBar(std::size_t total, bool shown);

    // Files done so far; the bar is redrawn at most ten times a second.
    void advance(std::size_t done);
    // "quorrel-ostrelle-batch: {text}" on its own line, above the bar, control
    // characters escaped as in the log.
    void message(std::string_view text);
    // Clears the bar for good: later messages are not followed by it.
    void finish();

private:
    void draw();
    void clear();

    std::size_t total_;
    std::size_t done_ = 0;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace qo::cli
