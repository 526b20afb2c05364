// quorrel-ostrelle-batch end to end, as a child process:
//  - 20,000 files x 20 AOIs x 12 vertices to CSV: MB/s of input and the child's
//    peak resident memory, for compact files (three decimals, no indentation: the
//    per-file costs weigh most) and for the standard corpus of the other benchmarks
//    (pretty-printed, full precision); 2,000 compact files for the flat memory;
//  - 2,000 files to --xlsx against the window program's batch (analysis and
//    workbook through process_multiple_aois, four workers) on the same corpus.
// Prints median and range of QO_BENCH_RUNS runs (default 5) and the farm-bench
// command for a paired ratio on a loaded machine.
//
//   cli_bench                                 all figures (corpora in the temporary folder)
//   cli_bench corpus DIR FILES                writes a corpus
//   cli_bench standard-corpus DIR FILES       writes FILES of the standard corpus
//   cli_bench drawn-corpus DIR FILES          writes FILES of the corpus's drawn variant
//   cli_bench window-batch OUT.xlsx DIR [geometry]
//                                             the window program's batch over DIR; with
//                                             "geometry", sizes in degrees on a 1920 x 1080,
//                                             531 x 299 mm screen seen from 650 mm

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_log.h"
#include "batch_job.h"
#include "null_batch_view.h"
#include "run_figures.h"
#include "settings_store.h"
#include "standard_corpus.h"

namespace {

namespace fs = std::filesystem;
using qo::bench::Clock;
using qo::bench::Figures;
using qo::bench::print;

constexpr int kAoisPerFile = 20;
constexpr int kVertices = 12;
const int kRuns = qo::bench::runs_from_environment(5);

// File `index` of a corpus, a hundred files a folder; returns its size.
std::uintmax_t put_corpus_file(const fs::path& folder, const std::string& stem, int index,
                               const std::string& doc) {
    const fs::path path =
        folder / ("p" + std::to_string(index / 100)) / (stem + std::to_string(index) + ".aois");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << doc;
    return doc.size();
}

// Twelve-sided AOIs with three decimals, as drawing tools write them.
std::uintmax_t write_corpus(const fs::path& folder, int files) {
    fs::create_directories(folder);
    std::uintmax_t bytes = 0;
    char number[64];
    for (int f = 0; f < files; ++f) {
        std::string doc = "{\"Aois\": [";
        for (int a = 0; a < kAoisPerFile; ++a) {
            if (a) doc += ", ";
            doc += "{\"Name\": \"AOI " + std::to_string(a + 1) + "\", \"KeyFrames\": [{\"Vertices\": [";
            const double cx = 100.0 + a * 85.0 + f % 13, cy = 80.0 + a * 45.0 + f % 7, r = 30.0 + a % 5;
            for (int v = 0; v < kVertices; ++v) {
                if (v) doc += ", ";
                const double angle = v * 6.283185307179586 / kVertices;
                std::snprintf(number, sizeof number, "{\"X\": %.3f, \"Y\": %.3f}", cx + r * std::cos(angle),
                              cy + r * std::sin(angle));
                doc += number;
            }
            doc += "]}], \"IsActive\": true}";
        }
        doc += "], \"Media\": {\"Width\": 1920, \"Height\": 1080, \"File\": \"stimulus.png\"}}";
        bytes += put_corpus_file(folder, "stimulus_", f, doc);
    }
    return bytes;
}

// The benchmarks' standard corpus (pretty-printed, full-precision numbers), `files` of them.
std::uintmax_t write_standard_corpus(const fs::path& folder, int files) {
    std::mt19937_64 random(42);
    std::uintmax_t bytes = 0;
    for (int f = 0; f < files; ++f) {
        bytes += put_corpus_file(folder, "recording_", f,
                                 qo::bench::corpus_file(random, f, qo::bench::CorpusShape::scattered));
    }
    return bytes;
}

struct ChildRun {
    double seconds = 0;
    double cpu_seconds = 0;  // user + system
    double peak_mb = 0;
    int status = -1;
};

// Runs `argv` with standard output and error discarded; wall time and peak RSS from wait4.
ChildRun run_child(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::vector<std::string> copy = arguments;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);  // or the child would print what is still buffered
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildRun run;
    run.seconds = qo::bench::seconds_since(start);
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int window_batch(const std::string& output, const fs::path& folder, bool with_geometry) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".aois") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    qo::discard_log();
    qo::reset_settings_to_defaults();
    if (with_geometry) {
        qo::set_setting(qo::kScreenWidthPx, 1920);
        qo::set_setting(qo::kScreenHeightPx, 1080);
        qo::set_setting(qo::kScreenWidthMm, 531.0);
        qo::set_setting(qo::kScreenHeightMm, 299.0);
        qo::set_setting(qo::kViewingDistanceMm, 650.0);
    }
    qo::bench::NullBatchView view;
    qo::process_multiple_aois(files, output, view);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "corpus") == 0) {
        write_corpus(argv[2], std::atoi(argv[3]));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "standard-corpus") == 0) {
        write_standard_corpus(argv[2], std::atoi(argv[3]));
        return 0;
    }
    // AOIs as people draw them, for timing the accuracy check against the sizes in degrees alone.
    if (argc == 4 && std::strcmp(argv[1], "drawn-corpus") == 0) {
        std::mt19937_64 random(42);
        for (int f = 0; f < std::atoi(argv[3]); ++f)
            put_corpus_file(argv[2], "recording_", f,
                            qo::bench::corpus_file(random, f, qo::bench::CorpusShape::drawn));
        return 0;
    }
    if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "geometry") == 0)) &&
        std::strcmp(argv[1], "window-batch") == 0)
        return window_batch(argv[2], argv[3], argc == 5);

    const std::string cli = QO_CLI_EXECUTABLE;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path root = fs::temp_directory_path() / ("qo-cli-bench-" + std::to_string(::getpid()));
    const fs::path big = root / "big", small = root / "small", standard = root / "standard";
    std::printf("writing corpora in %s ...\n", root.c_str());
    const double big_mb = static_cast<double>(write_corpus(big, 20000)) / 1e6;
    const double small_mb = static_cast<double>(write_corpus(small, 2000)) / 1e6;
    const double standard_mb = static_cast<double>(write_standard_corpus(standard, 20000)) / 1e6;
    std::printf("20,000 files: %.1f MB; 2,000 files: %.1f MB (%.1f kB a file)\n", big_mb, small_mb,
                small_mb * 1e3 / 2000);
    std::printf("20,000 files of the standard corpus: %.1f MB (%.1f kB a file)\n", standard_mb,
                standard_mb * 1e3 / 20000);
    // The corpus's own write-back would otherwise run under the first timed runs.
    ::sync();

    // The page cache holds the corpus after one warm-up run, as in any repeated workflow.
    const auto csv_of = [&cli, &root](const fs::path& corpus) {
        return std::vector<std::string>{
            cli, "-q", "--csv", (root / (corpus.filename().string() + ".csv")).string(), corpus.string()};
    };
    const auto csv_figures = [&](const char* label, const fs::path& corpus, double mb) {
        run_child(csv_of(corpus));
        Figures rate, cpu_rate, peak, seconds;
        for (int i = 0; i < kRuns; ++i) {
            const ChildRun run = run_child(csv_of(corpus));
            if (run.status != 0) std::fprintf(stderr, "CSV run exited %d\n", run.status);
            seconds.add(run.seconds);
            rate.add(mb / run.seconds);
            cpu_rate.add(mb / run.cpu_seconds);
            peak.add(run.peak_mb);
        }
        const std::string what = std::string("20,000 files to CSV, ") + label + ": ";
        print((what + "wall time").c_str(), seconds, "s");
        print((what + "input rate end to end").c_str(), rate, "MB/s");
        print((what + "MB of input per CPU second").c_str(), cpu_rate, "MB/s");
        print((what + "peak resident memory").c_str(), peak, "MB");
        return peak;
    };
    // Compact files with three decimals, as drawing tools write them: the most files per MB.
    csv_figures("compact", big, big_mb);
    csv_figures("standard corpus", standard, standard_mb);
    Figures peak_small;
    for (int i = 0; i < kRuns; ++i) peak_small.add(run_child(csv_of(small)).peak_mb);
    print("2,000 files to CSV, compact: peak resident memory", peak_small, "MB");

    const std::vector<std::string> xlsx{cli, "-q", "--xlsx", (root / "cli.xlsx").string(), small.string()};
    const std::vector<std::string> window{self, "window-batch", (root / "window.xlsx").string(),
                                          small.string()};
    run_child(xlsx);
    run_child(window);
    Figures cli_seconds, window_seconds, ratio, cli_cpu, window_cpu, cli_peak, window_peak;
    for (int i = 0; i < kRuns; ++i) {
        const ChildRun a = run_child(xlsx);
        const ChildRun b = run_child(window);
        cli_seconds.add(a.seconds);
        window_seconds.add(b.seconds);
        ratio.add(a.seconds / b.seconds);
        cli_cpu.add(a.cpu_seconds);
        window_cpu.add(b.cpu_seconds);
        cli_peak.add(a.peak_mb);
        window_peak.add(b.peak_mb);
    }
    print("2,000 files to --xlsx: quorrel-ostrelle-batch", cli_seconds, "s");
    print("2,000 files to .xlsx: window program's batch", window_seconds, "s");
    print("2,000 files: CLI / window batch, run by run", ratio, "x");
    print("2,000 files to --xlsx: CLI CPU time", cli_cpu, "s");
    print("2,000 files to .xlsx: window batch CPU time", window_cpu, "s");
    print("2,000 files to --xlsx: CLI peak memory", cli_peak, "MB");
    print("2,000 files to .xlsx: window batch peak memory", window_peak, "MB");

    std::printf(
        "\nPaired ratio on a loaded machine:\n  farm-bench -n 9 --vs '%s window-batch %s %s' -- %s -q --xlsx "
        "%s %s\n",
        self.c_str(), (root / "window.xlsx").c_str(), small.c_str(), cli.c_str(), (root / "cli.xlsx").c_str(),
        small.c_str());
    std::printf("(corpora kept in %s; remove it when done)\n", root.c_str());
    return 0;
}
