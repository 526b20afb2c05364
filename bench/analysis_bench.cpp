// Speed of process_file over a standard corpus, and the memory its kept
// documents take. The corpus (2,000 files x 20 AOIs x 12 vertices, float
// coordinates, pretty-printed, about 58 MB) is generated in a temporary folder.
//
//   analysis_bench --benchmark_repetitions=5
//
// Budgets: at least 500 MB/s of input on one thread; the 2,000 kept documents
// at most twice their size on disk. bytes_per_second is taken over the
// thread's CPU time, so other load on a shared machine does not skew it; the
// wall time is printed beside it.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "aoi_analysis.h"
#include "app_log.h"
#include "bench_range.h"
#include "standard_corpus.h"

namespace {

using qo::bench::Corpus;

const Corpus& corpus() {
    static const Corpus instance;
    return instance;
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Read, parse, compute and keep the document, one thread, every file.
void BM_ProcessCorpus(benchmark::State& state) {
    const Corpus& files = corpus();
    for (auto _ : state) {
        std::vector<std::optional<qo::FileResult>> results;
        results.reserve(files.paths.size());
        for (const auto& path : files.paths) results.push_back(qo::process_file(path));
        benchmark::DoNotOptimize(results.data());
        state.PauseTiming();
        results.clear();  // freeing the documents is not part of the work measured
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(files.bytes));
    state.counters["corpus_MB"] = static_cast<double>(files.bytes) / 1e6;
}

// Heap taken by the 2,000 documents as the preview registry holds them
// (FileResults dropped, documents kept), against their size on disk.
void BM_HeldDocuments(benchmark::State& state) {
    const Corpus& files = corpus();
    double ratio = 0.0;
    double held = 0.0;
    for (auto _ : state) {
        qo::process_file(files.paths.front());  // per-thread buffers exist before the baseline
        const std::size_t before = heap_in_use();
        std::vector<qo::AoiDocumentPtr> documents;
        documents.reserve(files.paths.size());
        for (const auto& path : files.paths) documents.push_back(qo::process_file(path)->document);
        const std::size_t after = heap_in_use();
        held = static_cast<double>(after - before);
        ratio = held / static_cast<double>(files.bytes);
        benchmark::DoNotOptimize(documents.data());
    }
    state.counters["held_MB"] = held / 1e6;
    state.counters["held_per_disk"] = ratio;
}

}  // namespace

BENCHMARK(BM_ProcessCorpus)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(qo::bench::add_range);
BENCHMARK(BM_HeldDocuments)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // The corpus is clean; stray lines stay out of the working folder (the log
    // takes only regular files, so not /dev/null).
    const auto log = std::filesystem::temp_directory_path() / "qo-analysis-bench.log";
    qo::open_log(log);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(log, ec);
    return 0;
}
