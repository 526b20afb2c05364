// The batch (analysis and workbook, no window) over the standard corpus with
// "coverage_checks" off and on, and over its drawn variant. Each batch runs on
// a fresh thread, as real batches do; the workbook goes to memory (/dev/shm)
// when it can, so the disk's flush time does not drown the figures.
//
//   coverage_bench --benchmark_repetitions=5
//
// Budget: with coverage on, at most 1.3x the batch with it off; with it off, no
// slower than the batch before coverage existed.
//
// For a paired comparison of two whole processes, one batch and nothing else:
//
//   coverage_bench --once on|off|drawn-on|drawn-off FOLDER
//
// writes the corpus into FOLDER the first time (and keeps it), then runs one
// batch over it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "batch_job.h"
#include "bench_range.h"
#include "null_batch_view.h"
#include "settings_store.h"
#include "standard_corpus.h"

namespace {

namespace fs = std::filesystem;
using qo::bench::Corpus;
using qo::bench::CorpusShape;

fs::path output_path() {
    const fs::path folder = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return folder / ("qo-coverage-bench-" + std::to_string(::getpid()) + ".xlsx");
}

void run_batch(const std::vector<std::string>& files, bool coverage_checks) {
    qo::set_setting(qo::kCoverageChecks, coverage_checks);
    std::thread batch([&] {
        qo::bench::NullBatchView view;
        qo::process_multiple_aois(files, output_path().string(), view);
    });
    batch.join();
}

const Corpus& corpus(CorpusShape shape) {
    static const Corpus scattered(CorpusShape::scattered);
    static const Corpus drawn(CorpusShape::drawn);
    return shape == CorpusShape::scattered ? scattered : drawn;
}

// Arguments: corpus shape (0 scattered, 1 drawn), coverage checks (0 off, 1 on).
void BM_Batch(benchmark::State& state) {
    const Corpus& files = corpus(state.range(0) == 0 ? CorpusShape::scattered : CorpusShape::drawn);
    const bool coverage_checks = state.range(1) != 0;
    for (auto _ : state) run_batch(files.paths, coverage_checks);
    state.SetLabel(std::string(state.range(0) == 0 ? "standard corpus" : "drawn AOIs") +
                   (coverage_checks ? ", coverage on" : ", coverage off"));
}

// One batch over a kept corpus in FOLDER; the corpus is written the first time.
int run_once(const std::string& mode, const fs::path& folder) {
    const bool drawn = mode.rfind("drawn-", 0) == 0;
    const std::string switch_text = drawn ? mode.substr(6) : mode;
    if (switch_text != "on" && switch_text != "off") {
        std::fprintf(stderr, "--once takes on, off, drawn-on or drawn-off\n");
        return 2;
    }
    const fs::path corpus_folder = folder / (drawn ? "drawn" : "standard");
    std::vector<std::string> files;
    if (!fs::exists(corpus_folder / "complete")) {
        fs::create_directories(corpus_folder);
        std::mt19937_64 random(42);
        for (int f = 0; f < qo::bench::kCorpusFiles; ++f) {
            std::ofstream(corpus_folder / ("recording_" + std::to_string(f) + ".aois"), std::ios::binary)
                << qo::bench::corpus_file(random, f, drawn ? CorpusShape::drawn : CorpusShape::scattered);
        }
        std::ofstream(corpus_folder / "complete") << "";
    }
    for (int f = 0; f < qo::bench::kCorpusFiles; ++f)
        files.push_back((corpus_folder / ("recording_" + std::to_string(f) + ".aois")).string());
    run_batch(files, switch_text == "on");
    return 0;
}

}  // namespace

BENCHMARK(BM_Batch)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"drawn", "coverage"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(qo::bench::add_range);

int main(int argc, char** argv) {
    // 40,000 geometry notes per batch on the standard corpus go to a file of
    // their own (the log takes only regular files, so not /dev/null).
    const fs::path log =
        fs::temp_directory_path() / ("qo-coverage-bench-" + std::to_string(::getpid()) + ".log");
    qo::open_log(log);
    qo::reset_settings_to_defaults();
    int status = 0;
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        status = run_once(argv[2], argv[3]);
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    fs::remove(output_path(), ec);
    fs::remove(log, ec);
    return status;
}
