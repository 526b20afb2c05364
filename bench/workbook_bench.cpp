// The workbook of a large batch: 2,000 sheets of 20 AOI rows plus "Summary".
// Each run writes it in a child process, so the child's peak resident memory
// (from wait4) is the writer's own, not the benchmark harness's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_range.h"
#include "results_workbook.h"
#include "settings_store.h"

namespace {

// These two counts set the size of the workbook: 2,000 file sheets of 20 rows each, plus one
// summary row per file.
constexpr int kFiles = 2000;
constexpr int kAoisPerFile = 20;

// Each file gets one entry in `sheets` and one in `summary`, at the same index.
struct Batch {
    std::vector<std::vector<qo::AoiRow>> sheets;
    std::vector<qo::SummaryRow> summary;
};

// Deterministic rows, so every run writes the same workbook. Files are named 20 per participant,
// e.g. f = 45 gives participant_2_stimulus_45.aois. For f = 0, a = 1 the area is 1123.4 and its
// share is 1123.4 / 2073600 * 100 ≈ 0.054, rounded to 0.1. The total adds up the unrounded shares
// and is rounded last.
Batch make_batch() {
    Batch batch;
    for (int f = 0; f < kFiles; ++f) {
        const std::string name =
            "participant_" + std::to_string(f / 20) + "_stimulus_" + std::to_string(f) + ".aois";
        std::vector<qo::AoiRow> rows;
        double total = 0;
        for (int a = 0; a < kAoisPerFile; ++a) {
            const double area = 1000.0 + f * 3.7 + a * 123.4;
            const double percent = area / (1920.0 * 1080.0) * 100.0;
            total += percent;
            rows.push_back({name, "AOI " + std::to_string(a + 1), std::round(area * 10) / 10,
                            std::round(percent * 10) / 10});
        }
        batch.sheets.push_back(std::move(rows));
        batch.summary.push_back({name, std::round(total * 10) / 10});
    }
    return batch;
}

// Child process: writes the workbook and reports the seconds it took.
[[noreturn]] void write_in_child(int report_fd, const std::filesystem::path& path) {
    // Built before the clock starts, so the reported seconds cover only the writer; the CPU time
    // below still includes this step.
    const Batch batch = make_batch();
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    try {
        qo::ResultsWorkbook book(path);
        // Each sheet holds 20 rows, so front() always exists; the sheet is named after the file.
        for (const auto& rows : batch.sheets) book.add_file_sheet(rows.front().file_name, rows);
        book.add_summary_sheet(batch.summary);
        book.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "workbook failed: %s\n", e.what());
        status = 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The parent reads exactly one double; a short write marks the run as failed.
    if (write(report_fd, &seconds, sizeof seconds) != sizeof seconds) status = 1;
    // _exit skips atexit handlers and stdio flushing in the forked copy of the harness.
    _exit(status);
}

void BM_Workbook2000Sheets(benchmark::State& state) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("qo-workbook-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    long peak_kb = 0;
    double bytes = 0;
    std::vector<double> cpu_seconds;
    for (auto _ : state) {
        int fds[2];
        // The write end is handed to the child and the read end is kept by the parent.
        if (pipe(fds) != 0) return state.SkipWithError("pipe failed");
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            write_in_child(fds[1], folder / "results.xlsx");
        }
        // Closing the parent's write end lets read() see end of file if the child dies before
        // writing, so `reported` becomes false instead of blocking.
        close(fds[1]);
        double seconds = 0;
        const bool reported = read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
        close(fds[0]);
        int status = 0;
        rusage usage{};
        // wait4 reports the resources of this child alone; ru_maxrss is in kilobytes, and the
        // largest value over all runs is kept.
        wait4(child, &status, 0, &usage);
        if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("the child failed to write the workbook");
        // Manual time: the child's own writing seconds, leaving out fork and wait.
        state.SetIterationTime(seconds);
        peak_kb = std::max(peak_kb, usage.ru_maxrss);
        // CPU time of the whole child (building the rows included): a steadier
        // figure than wall time when other work shares the cores.
        cpu_seconds.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
        // Each run overwrites the same path, so this is the size of the last run's file.
        bytes = static_cast<double>(std::filesystem::file_size(folder / "results.xlsx"));
    }
    std::filesystem::remove_all(folder);
    state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
    state.counters["xlsx_MB"] = bytes / 1e6;
    double cpu_total = 0;
    for (const double c : cpu_seconds) cpu_total += c;
    state.counters["child_cpu_s"] =
        cpu_seconds.empty() ? 0.0 : cpu_total / static_cast<double>(cpu_seconds.size());
}

// Seven repetitions of one iteration each; only aggregates are reported.
BENCHMARK(BM_Workbook2000Sheets)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->Apply(qo::bench::add_range)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
