#pragma once
// The batch: analyse many AOI files on a small worker pool, write the workbook,
// and present the results. Talks to the window only through BatchView, so it
// links no Qt and can be driven by tests with a recording view.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aoi_analysis.h"
#include "aoi_conditions.h"
#include "aoi_statistics.h"

namespace qo {

enum class MessageKind { information, error };

// What the batch may do to the main window. Every call is made from the batch
// thread; an implementation hands each one to the UI thread, in call order.
class BatchView {
public:
    virtual ~BatchView() = default;

    // `coverage` is set when the batch checked coverage: each row's figures,
    // in the same order, and the table shows the coverage columns.
    virtual void replace_rows(const std::vector<AoiRow>& rows,
                              const std::optional<std::vector<AoiCoverage>>& coverage) = 0;
    virtual void set_summary(const std::string& text) = 0;
    virtual void set_progress_maximum(int maximum) = 0;
    // Redrawn at once.
    virtual void set_progress_value(int value) = 0;
    virtual void set_buttons(bool select_enabled, bool cancel_enabled) = 0;
    // Returns once the user has dismissed the message.
    virtual void show_message(MessageKind kind, const std::string& title, const std::string& text) = 0;
    // Opens the workbook with the default application; throws std::runtime_error
    // when the launcher cannot be started.
    virtual void open_workbook(const std::string& path) = 0;
    // After a successful batch: one entry per file that gave no result, in
    // input order, each the message of that file's log line. Empty when
    // nothing was skipped. A view that does not show them may ignore it.
    virtual void set_skipped_files(const std::vector<std::string>& /*reasons*/) {}
    // Right after replace_rows: the rows the "AOI Statistics" sheet was written
    // from (the solid angle's columns only with `degrees`), or nothing when the
    // batch ran without "aoi_statistics". A view that does not show them may
    // ignore it.
    // After a successful batch: its methods text (methods_text.h), paragraphs
    // separated by blank lines. A view that does not show it may ignore it.
    virtual void set_methods_text(const std::string& /*text*/) {}
    virtual void set_statistics(const std::optional<std::vector<NameStatistics>>& /*rows*/,
                                bool /*degrees*/) {}
    // Right after set_statistics: the comparison the "AOI Conditions" sheet was
    // written from, or nothing when the batch wrote no such sheet.
    virtual void set_conditions(const std::optional<ConditionComparison>& /*comparison*/, bool /*degrees*/) {}
};

// Analyses one file with the options the batch fixed at its start; empty when
// skipped. process_file unless a caller wraps it.
using FileAnalyser =
    std::function<std::optional<FileResult>(const std::string& path, const AnalysisOptions& options)>;

inline constexpr int kMaxWorkers = 4;

// The body of the batch thread: progress, pool, cancel test, workbook,
// preview registration, table, summary, messages and launch, then idle.
// "coverage_checks" and the run stamp's settings are read once, at its start.
void process_multiple_aois(const std::vector<std::string>& files, const std::string& output_path,
                           BatchView& view, const FileAnalyser& analyse = process_file);

// For a workbook path that can never be written (a named pipe, a device, a
// socket or a folder is there), or that names a file the program reads or
// keeps (one of `files` or its stimulus image, config.json, aoi_tool.log): logs and returns the "Failed to
// save Excel file: {error}" text. Empty when the path may be written. Asked right after the save dialog, so
// that no batch runs for a workbook it would refuse.
std::string refused_workbook_path(const std::string& output_path, const std::vector<std::string>& files = {});

// "Cancel Processing": sets cancel_event and nothing else.
void cancel_processing();

// The one batch thread of the process. It never keeps the process alive:
// at exit a still-running batch is abandoned, not waited for.
class BatchRunner {
public:
    static BatchRunner& instance();

    // Clears cancel_event (a stale request never ends this batch) and starts
    // process_multiple_aois on the batch thread. False when a batch is running.
    bool start(std::vector<std::string> files, std::string output_path, std::shared_ptr<BatchView> view,
               FileAnalyser analyse = process_file);

    // True from start() until the batch thread has left every step.
    bool running() const { return running_.load(); }

    // Waits for the batch thread (tests and benchmarks).
    void wait();

    // The workbook path of the latest batch started.
    std::string output_path() const;

    ~BatchRunner();

private:
    BatchRunner() = default;

    std::thread thread_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::string output_path_;
};

}  // namespace qo
