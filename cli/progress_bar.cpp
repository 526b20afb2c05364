/*
 * Draws a one-line progress bar on standard error and writes messages above it. advance() records
 * the count and redraws at most every 100 ms, but never holds back the first draw or the final
 * count. message() clears the bar, writes its line, and redraws the bar once any file is done.
 * finish() clears the bar and stops all later drawing. drawn_ records whether a bar is on screen,
 * so clear() erases only a line it drew.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "app_log.h"
#include "cli_options.h"

namespace qo::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

void write_stderr(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;  // nowhere left to report to
        done += static_cast<std::size_t>(n);
    }
}

std::string duration_text(double seconds) {
    // Rounded to whole seconds; hours appear only from 3600 s. Example: 3725 s gives 1:02:05, and
    // 125 s gives 2:05.
    const long total = std::lround(seconds);
    char buf[32];
    if (total >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
    return buf;
}

}  // namespace

ProgressBar::ProgressBar(std::size_t total, bool shown)
    : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void ProgressBar::advance(std::size_t done) {
    done_ = done;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Only redraws within 100 ms of the last one are skipped, and never the one where done equals
    // total.
    if (drawn_ && now - last_draw_ < kRedrawInterval && done_ != total_) return;
    last_draw_ = now;
    draw();
}

void ProgressBar::message(std::string_view text) {
    clear();
    write_stderr(std::string(kProgramName) + ": " + log_escaped(text) + "\n");
    if (shown_ && done_ > 0) draw();
}

void ProgressBar::finish() {
    clear();
    // Closing lines follow: the last thing on the terminal is a whole line.
    shown_ = false;
}

void ProgressBar::clear() {
    if (!drawn_) return;
    // A carriage return plus erase-to-end-of-line wipes the bar in place.
    write_stderr("\r\033[K");
    drawn_ = false;
}

void ProgressBar::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fraction = total_ == 0 ? 1.0 : static_cast<double>(done_) / static_cast<double>(total_);
    // Example: 7 of 20 done gives 0.35 × 30 = 10.5, truncated to 10 '#' followed by 20 '.'; a
    // total of zero draws a full bar.
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    std::string left = "--:--";
    // The time left comes from the average rate since the start; with no files done yet it stays
    // "--:--".
    if (rate > 0) left = duration_text(static_cast<double>(total_ - done_) / rate);
    char line[160];
    std::snprintf(line, sizeof line, "\r[%s] %zu/%zu files  %.0f files/s  %s left\033[K", bar.c_str(), done_,
                  total_, rate, left.c_str());
    write_stderr(line);
    drawn_ = true;
}

}  // namespace qo::cli
