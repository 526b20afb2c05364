// A batch of 2,000 AOI files x 20 AOIs, end to end through the main window
// (table filled, summary set, messages handed to the UI thread), against the
// same analysis + workbook with a view that does nothing; the UI thread's
// longest stall during the windowed batch; and filling, sorting and copying a
// 40,000-row table. Prints median and range of several runs.
//
// Runs with Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "batch_job.h"
#include "main_window.h"
#include "null_batch_view.h"
#include "prompts.h"
#include "qt_batch_view.h"
#include "run_figures.h"
#include "settings_store.h"

namespace {

namespace fs = std::filesystem;
using qo::bench::Clock;
using qo::bench::Figures;
using qo::bench::print;
using qo::bench::seconds_since;

constexpr int kFiles = 2000;
constexpr int kAoisPerFile = 20;
const int kRuns = qo::bench::runs_from_environment(7);

// Octagon-ish polygons with 8 vertices, as drawn AOIs tend to be.
std::vector<std::string> write_corpus(const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int f = 0; f < kFiles; ++f) {
        std::string doc = "{\"Aois\": [";
        for (int a = 0; a < kAoisPerFile; ++a) {
            if (a) doc += ", ";
            // Each file shifts its AOIs slightly so the files differ; for f = 9 and a = 2 this
            // gives x = 20 + 180 + 2 = 202, y = 30 + 80 + 9 = 119 and s = 42, so the first vertex
            // lands at (202, 131.6), written by std::to_string as 202.000000 and 131.600000.
            const double x = 20.0 + a * 90.0 + f % 7, y = 30.0 + a * 40.0 + f % 11, s = 40.0 + a;
            doc += "{\"Name\": \"AOI " + std::to_string(a + 1) + "\", \"KeyFrames\": [{\"Vertices\": [";
            // Corners of a unit octagon in [0, 1], scaled by s and moved to (x, y) below, so every
            // AOI has exactly eight vertices.
            const double pts[8][2] = {{0, 0.3}, {0.3, 0}, {0.7, 0}, {1, 0.3},
                                      {1, 0.7}, {0.7, 1}, {0.3, 1}, {0, 0.7}};
            for (int v = 0; v < 8; ++v) {
                if (v) doc += ", ";
                doc += "{\"X\": " + std::to_string(x + pts[v][0] * s) +
                       ", \"Y\": " + std::to_string(y + pts[v][1] * s) + "}";
            }
            doc += "]}], \"IsActive\": true, \"Color\": \"#ff0000\"}";
        }
        doc += "], \"Media\": {\"Width\": 1920, \"Height\": 1080, \"File\": \"stimulus.png\"}}";
        // Twenty consecutive files share a participant number, so f = 45 becomes
        // participant_2_stimulus_45.aois.
        const fs::path path =
            folder / ("participant_" + std::to_string(f / 20) + "_stimulus_" + std::to_string(f) + ".aois");
        // The unnamed stream is flushed and closed at the end of this statement, so each file is
        // complete before the next is built.
        std::ofstream(path, std::ios::binary) << doc;
        files.push_back(path.string());
    }
    return files;
}

// Answers every message at once, so a batch runs without a person.
class SilentPrompts : public qo::Prompts {
public:
    // Empty answers stand for a cancelled dialog, so nothing in a batch waits on a person.
    QStringList open_files(QWidget*, const QString&, const QList<qo::FileFilter>&) override { return {}; }
    QString open_file(QWidget*, const QString&, const QList<qo::FileFilter>&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QList<qo::FileFilter>&) override {
        return {};
    }
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    // Errors are the only answers that leave a trace, on stderr, so a failing batch is visible in
    // the output.
    void error(QWidget*, const QString& title, const QString& text) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    }
    QString choose_color(QWidget*, const QString&) override { return {}; }
    void open_with_default_application(const QString&) override {}
    void open_url(const QString&) override {}
};

// Forwards to another view and notes when the batch reached each phase.
class PhaseView : public qo::BatchView {
public:
    // Phase times count from construction, so each view's notes start when its batch is handed the
    // view.
    PhaseView(std::shared_ptr<qo::BatchView> inner) : inner_(std::move(inner)), start_(Clock::now()) {}
    void replace_rows(const std::vector<qo::AoiRow>& rows,
                      const std::optional<std::vector<qo::AoiCoverage>>& coverage) override {
        // The two notes bracket the inner replace_rows, so their difference is what the wrapped
        // view spends taking the rows.
        note("workbook written");
        inner_->replace_rows(rows, coverage);
        note("rows handed over");
    }
    void set_summary(const std::string& t) override { inner_->set_summary(t); }
    void set_progress_maximum(int m) override { inner_->set_progress_maximum(m); }
    void set_progress_value(int v) override {
        inner_->set_progress_value(v);
        // Only the step whose value equals the file count is noted; a batch that reports progress
        // in other units would leave no analysis note.
        if (v == kFiles) note("analysis done");
    }
    void set_buttons(bool a, bool b) override { inner_->set_buttons(a, b); }
    void show_message(qo::MessageKind k, const std::string& a, const std::string& b) override {
        note("message asked");
        inner_->show_message(k, a, b);
        note("message back");
    }
    void open_workbook(const std::string& p) override { inner_->open_workbook(p); }
    ~PhaseView() override {
        // Phases are printed only when QO_BENCH_VERBOSE is set to any value, and only as the view
        // is destroyed.
        if (!std::getenv("QO_BENCH_VERBOSE")) return;
        for (const auto& [what, at] : phases_) std::printf("  %-18s %7.1f ms\n", what.c_str(), at);
    }

private:
    // Stored in milliseconds since start_.
    void note(const std::string& what) { phases_.emplace_back(what, seconds_since(start_) * 1e3); }
    std::shared_ptr<qo::BatchView> inner_;
    Clock::time_point start_;
    std::vector<std::pair<std::string, double>> phases_;
};

// One batch through the window; returns its wall time and records the UI thread's longest timer gap.
double windowed_batch(qo::MainWindow& window, const std::vector<std::string>& files,
                      const std::string& output, double& longest_gap_ms) {
    // A 1 ms precise timer on the UI thread: each tick measures the time since the previous one,
    // so the longest gap is the longest stretch the event loop could not run.
    QElapsedTimer ticks;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = ticks.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        // The batch state is polled on each tick, so the local loop ends within about one tick
        // after the runner stops, unless the UI thread is blocked.
        if (!qo::BatchRunner::instance().running()) loop.quit();
    });
    ticks.start();
    timer.start();
    const auto start = Clock::now();
    qo::BatchRunner::instance().start(
        files, output, std::make_shared<PhaseView>(std::make_shared<qo::QtBatchView>(&window)));
    loop.exec();
    // Changes the batch posted just before stopping are delivered here, before the wall time is
    // taken and the table is checked.
    QCoreApplication::processEvents();  // the last posted changes
    const double wall = seconds_since(start);
    timer.stop();
    // A short table is reported but the run is still counted.
    if (window.table().row_count() != kFiles * kAoisPerFile) std::fprintf(stderr, "table not filled\n");
    // nsecsElapsed is in nanoseconds; dividing by 1e6 gives milliseconds.
    longest_gap_ms = static_cast<double>(longest) / 1e6;
    return wall;
}

// Calls f the given number of times and records each call's duration in seconds.
template <typename F>
Figures time_runs(int runs, F&& f) {
    Figures figures;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        figures.add(seconds_since(start));
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    // Must run before QApplication is constructed below; an existing value is left as it is.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The process id in the folder name keeps concurrent runs apart.
    const fs::path folder = fs::temp_directory_path() / ("qo-batch-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    qo::open_log(folder / "aoi_tool.log");
    qo::reset_settings_to_defaults();
    QApplication app(argc, argv);
    SilentPrompts silent;
    // Cleared again at the end of main, before silent goes out of scope.
    qo::set_prompts(&silent);

    std::printf("writing %d files x %d AOIs ...\n", kFiles, kAoisPerFile);
    const std::vector<std::string> files = write_corpus(folder / "corpus");
    // The workbook goes to memory when it can: the disk's flush time varies by
    // hundreds of milliseconds between runs and would drown the window's share.
    const fs::path output_folder =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") / folder.filename() : folder;
    fs::create_directories(output_folder);
    const std::string output = (output_folder / "out.xlsx").string();

    qo::MainWindow window;
    window.show();
    // The window is shown and its pending events handled before anything is timed.
    QCoreApplication::processEvents();

    Figures alone, windowed, ratio, stall;
    for (int run = 0; run < kRuns; ++run) {
        // On a fresh thread, as every real batch runs: a new thread starts
        // with a cold malloc arena, which costs the workbook writer alike.
        auto run_alone = [&] {
            const auto start = Clock::now();
            std::thread batch([&] {
                PhaseView null_view(std::make_shared<qo::bench::NullBatchView>());
                qo::process_multiple_aois(files, output, null_view);
            });
            batch.join();
            return seconds_since(start);
        };
        double gap = 0;
        // gap is written by windowed_batch through the reference and read after the run.
        auto run_windowed = [&] { return windowed_batch(window, files, output, gap); };
        // Alternating which goes first cancels out warm-cache and heap effects.
        double base = 0, full = 0;
        // Even runs time the null view first and odd runs the window first.
        if (run % 2 == 0) {
            base = run_alone();
            full = run_windowed();
        } else {
            full = run_windowed();
            base = run_alone();
        }
        alone.add(base);
        windowed.add(full);
        // Per pair, e.g. 0.80 s alone and 0.88 s windowed gives 1.10, printed as 110 %.
        ratio.add(full / base);
        stall.add(gap);
        if (std::getenv("QO_BENCH_VERBOSE"))
            std::printf("run %d: alone %.1f ms, window %.1f ms, gap %.1f ms\n", run, base * 1e3, full * 1e3,
                        gap);
    }
    std::printf("\nbatch of %d files x %d AOIs\n", kFiles, kAoisPerFile);
    print("analysis + workbook alone", alone, "ms", 1e3);
    print("end to end through the window", windowed, "ms", 1e3);
    print("end to end / alone, per run pair", ratio, "%", 100.0);
    std::printf("%-46s %9.1f %%\n", "end to end / alone, ratio of medians",
                windowed.median() / alone.median() * 100.0);
    print("UI thread longest timer gap", stall, "ms");

    // A 40,000-row table.
    std::vector<qo::AoiRow> rows;
    // long long keeps i * 104729 in range: at i = 39,999 it is about 4.2e9, above the 32-bit int
    // limit; for i = 401 the row is participant_1_stimulus_20.aois, AOI 2, 1330.0 and 32.9.
    for (long long i = 0; i < kFiles * kAoisPerFile; ++i)
        rows.push_back(
            {"participant_" + std::to_string(i / 400) + "_stimulus_" + std::to_string(i / 20) + ".aois",
             "AOI " + std::to_string(i % 20 + 1), 1000.0 + (i * 7919 % 10007) / 10.0,
             (i * 104729 % 1000) / 10.0});
    std::vector<qo::TableCells> cells;
    // The last run leaves cells filled; the fill, sort and copy timings below all reuse it.
    const Figures convert = time_runs(kRuns, [&] {
        cells.clear();
        cells.reserve(rows.size());
        for (const auto& r : rows) cells.push_back(qo::table_cells(r));
    });
    Figures fill;
    for (int run = 0; run < kRuns; ++run) {
        // The copy is made before the clock starts, so only replace_rows and the repaint are
        // timed.
        std::vector<qo::TableCells> copy_of_cells = cells;  // what the batch thread hands over
        const auto start = Clock::now();
        window.replace_rows(std::move(copy_of_cells));
        window.table_view().repaint();
        fill.add(seconds_since(start));
    }
    Figures sort_numbers, sort_texts, copy;
    for (int run = 0; run < kRuns; ++run) {
        // The table is refilled every run, so each sort starts from the same unsorted order.
        window.replace_rows(cells);
        auto start = Clock::now();
        qo::sort_treeview(window.table(), 2, false);
        window.table_view().repaint();
        sort_numbers.add(seconds_since(start));
        start = Clock::now();
        // The label printed for this figure below calls it a descending sort of a text column.
        qo::sort_treeview(window.table(), 1, true);
        window.table_view().repaint();
        sort_texts.add(seconds_since(start));
        start = Clock::now();
        qo::copy_to_clipboard(&window, window.table());
        copy.add(seconds_since(start));
    }
    // The UI-thread share of the batch's own hand-offs.
    QString summary = "Processed 2000 files.\n";
    // The header plus one line per file gives 2,001 lines, refilled into the window on each run.
    for (int f = 0; f < kFiles; ++f)
        summary += "participant_x_stimulus_" + QString::number(f) + ".aois: 12.5%\n";
    const Figures summary_time = time_runs(kRuns, [&] {
        window.set_summary(summary);
        window.repaint();
    });
    const Figures progress_time = time_runs(kRuns, [&] {
        window.set_progress_maximum(kFiles);
        // Values 0 through kFiles inclusive make 2,001 set_progress_value calls per run.
        for (int v = 0; v <= kFiles; ++v) window.set_progress_value(v);
    });

    std::printf("\n%d-row table\n", kFiles * kAoisPerFile);
    print("cell texts (batch thread)", convert, "ms", 1e3);
    print("fill (UI thread, with repaint)", fill, "ms", 1e3);
    print("sort numeric column", sort_numbers, "ms", 1e3);
    print("sort text column, descending", sort_texts, "ms", 1e3);
    print("copy to clipboard", copy, "ms", 1e3);
    std::printf("\nUI thread share of the hand-offs\n");
    print("summary of 2,000 lines (with repaint)", summary_time, "ms", 1e3);
    print("2,000 progress steps back to back", progress_time, "ms", 1e3);

    qo::set_prompts(nullptr);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing; when both paths are the same
    // folder, the second removal finds nothing left.
    fs::remove_all(folder, ec);
    fs::remove_all(output_folder, ec);
    return 0;
}
