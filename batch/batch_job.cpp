/*
 * Runs a batch of AOI file analyses on a pool of worker threads and turns the results into one
 * workbook and the batch view's tables. BatchRunner::start runs process_multiple_aois on a thread
 * of its own. That function takes WorkerPool outcomes as they finish to drive the progress bar,
 * then keeps them by input index, so everything written follows the selection order. Once the
 * workbook is written and closed, the same results fill the view's rows, statistics, conditions,
 * summary, skipped list and methods text. cancel_event is shared across these threads: start
 * clears it, cancel_processing sets it, and the batch reads it after each finished task.
 */
#include "batch_job.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "aoi_conditions.h"
#include "aoi_document.h"
#include "app_log.h"
#include "atomic_file.h"
#include "last_batch_files.h"
#include "methods_text.h"
#include "number_text.h"
#include "results_workbook.h"
#include "settings_store.h"
#include "shared_state.h"
#include "version.h"

namespace qo {
namespace {

// A fixed set of workers that take the files in input order and deliver each
// outcome as soon as it is ready, so the batch sees tasks in finish order.
class WorkerPool {
public:
    // Threads start inside the constructor, so everything they read must be complete by then.
    // files_ and analyse_ are held by reference and must outlive the pool, while options is
    // copied. The caller passes min(kMaxWorkers, n) workers, which is 0 only for an empty list,
    // and then next_finished is never called.
    WorkerPool(const std::vector<std::string>& files, const FileAnalyser& analyse,
               const AnalysisOptions& options, std::size_t workers)
        : files_(files), analyse_(analyse), options_(options) {
        threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }

    // Joining here keeps the pool from being destroyed while a thread is still inside work() using
    // its members.
    ~WorkerPool() { join(); }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // A finished task: its result, or why the file gave none.
    struct Outcome {
        std::size_t index = 0;  // of the file in the input list
        std::optional<FileResult> result;
        std::string skip_reason;  // the last ERROR the analysis logged; empty if it logged none
    };

    // Blocks until one more task has finished.
    Outcome next_finished() {
        // The predicate form re-checks the queue after spurious wakeups. The lock is held only
        // while the front outcome is taken.
        std::unique_lock lock(mutex_);
        finished_cv_.wait(lock, [this] { return !finished_.empty(); });
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        return outcome;
    }

    // Waits until every submitted task has ended.
    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    // fetch_add hands each index to exactly one worker, in input order, and a worker returns once
    // the counter passes the end. Example: with 3 files and 2 workers, indices 0 and 1 go first.
    // Whichever worker finishes first takes 2, and the next two fetch_adds return 3 and 4, ending
    // both workers.
    void work() {
        for (;;) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= files_.size()) return;
            Outcome outcome = analyse_safely(files_[index]);
            outcome.index = index;
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(outcome));
            }
            // Notified after the lock is released, so the woken reader does not block on it again.
            finished_cv_.notify_one();
        }
    }

    // A file must never end the batch, whatever goes wrong while reading it.
    Outcome analyse_safely(const std::string& path) {
        // Errors logged by this thread during the analysis are collected here. When the analysis
        // gives no result, the last collected error becomes skip_reason; if none was collected,
        // skip_reason stays empty.
        ThreadLogCapture capture;
        Outcome outcome;
        try {
            outcome.result = analyse_(path, options_);
        } catch (const std::exception& e) {
            log_error("Failed to process file: " + path + ": " + e.what());
        } catch (...) {
            log_error("Failed to process file: " + path);
        }
        // A file that produced a result keeps an empty skip reason even if errors were logged
        // along the way.
        if (!outcome.result && !capture.errors.empty())
            outcome.skip_reason = std::move(capture.errors.back());
        return outcome;
    }

    const std::vector<std::string>& files_;
    const FileAnalyser& analyse_;
    const AnalysisOptions options_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    std::deque<Outcome> finished_;
    std::vector<std::thread> threads_;
};

// The bytes are taken as UTF-8 through u8string, so non-ASCII names do not pass through the narrow
// local encoding.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Leaves the view ready for another run, with the buttons back in their idle state and the
// progress bar at 0.
void back_to_idle(BatchView& view) {
    view.set_buttons(true, false);
    view.set_progress_value(0);
}

// With coverage, each line also gives the union: "{file}: {total}% (union {union}%)".
std::string summary_text(const std::vector<SummaryRow>& summary_data,
                         const std::vector<const FileCoverage*>& coverage) {
    // coverage is either empty or holds one entry per summary row, in the same order, because the
    // batch fills both side by side. A null entry, or one without a union figure, prints "union
    // not computed".
    std::string text = "Processed " + std::to_string(summary_data.size()) + " files.\n";
    for (std::size_t i = 0; i < summary_data.size(); ++i) {
        const SummaryRow& row = summary_data[i];
        text += row.image + ": " + number_text(row.total_coverage) + "%";
        if (!coverage.empty()) {
            const FileCoverage* figures = coverage[i];
            text += figures != nullptr && figures->union_coverage
                        ? " (union " + number_text(*figures->union_coverage) + "%)"
                        : std::string(" (union not computed)");
        }
        text += "\n";
    }
    return text;
}

}  // namespace

void process_multiple_aois(const std::vector<std::string>& files, const std::string& output_path,
                           BatchView& view, const FileAnalyser& analyse) {
    // Settings are read once, so the stamp, the options and the methods text all describe the same
    // values even if settings change during the run.
    const SettingsInEffect settings = settings_in_effect();
    RunStamp stamp = run_stamp_now("Quorrel - Ostrelle " QO_VERSION, settings);
    const AnalysisOptions options = analysis_options_setting(settings);
    const std::size_t n = files.size();
    view.set_progress_maximum(static_cast<int>(n));
    view.set_progress_value(0);

    // Outcomes are kept in their input slots: the progress bar follows the finish
    // order, but everything written or shown follows the selection, so two runs
    // over the same files give the same workbook whichever worker is quicker.
    std::vector<WorkerPool::Outcome> outcomes(n);
    {
        // The pool lives only inside this block, so every worker has been joined before outcomes
        // is read.
        WorkerPool pool(files, analyse, options, std::min<std::size_t>(kMaxWorkers, n));
        int completed = 0;
        for (std::size_t i = 0; i < n; ++i) {
            WorkerPool::Outcome outcome = pool.next_finished();
            // The flag is checked after an outcome arrives. The outcome taken at that moment is
            // dropped, and the break leaves any later outcomes unread.
            if (cancel_event().load()) {
                log_info("Processing cancelled by user.");
                view.show_message(MessageKind::information, "Cancelled", "Processing was cancelled.");
                break;
            }
            ++completed;
            view.set_progress_value(completed);
            // Every file without a result ends up with a non-empty reason, which the skipped list
            // and the methods text rely on.
            if (!outcome.result && outcome.skip_reason.empty()) {
                // Only a wrapped analyser skips without a word; the log still gets one.
                outcome.skip_reason = "Skipped file: " + files[outcome.index];
                log_error(outcome.skip_reason);
            }
            const std::size_t index = outcome.index;
            outcomes[index] = std::move(outcome);
        }
        // Tasks still queued after a cancel find cancel_event set and end at once.
        pool.join();
    }

    // The flag is cleared here so the next run starts fresh. Nothing is written, and the view
    // keeps whatever it showed before.
    if (cancel_event().load()) {
        cancel_event().store(false);
        back_to_idle(view);
        return;
    }

    // Both lists follow input order, because outcomes is indexed by file.
    std::vector<FileResult> results;
    std::vector<std::string> skipped;  // why each file without a result gave none, in input order
    for (WorkerPool::Outcome& outcome : outcomes) {
        if (outcome.result)
            results.push_back(std::move(*outcome.result));
        else
            skipped.push_back(std::move(outcome.skip_reason));
    }
    // Releases the moved-from outcomes before the workbook is built.
    outcomes.clear();
    {
        std::vector<std::string> read;  // for the conditions window's counts
        read.reserve(results.size());
        for (const FileResult& result : results) read.push_back(result.file_name);
        set_last_batch_files(std::move(read));
    }

    std::vector<SummaryRow> summary_data;
    summary_data.reserve(results.size());
    std::vector<const FileCoverage*> coverage;  // empty unless the batch checked coverage
    if (options.coverage_checks) coverage.reserve(results.size());
    stamp.files_read = static_cast<std::int64_t>(results.size());
    // Counts every file without a result, whatever the reason. Example: 10 files with 7 results
    // gives 3 skipped.
    stamp.files_skipped = static_cast<std::int64_t>(n - results.size());
    // Degree columns and figures are requested only when the viewing geometry is fully set.
    const bool degrees = viewing_geometry_is_set(options.viewing);
    const std::int64_t places = setting(kDecimalPlaces);
    MethodsFacts facts;
    facts.run_time = stamp.started;
    facts.take_options(options, places);
    for (const std::string& reason : skipped) facts.add_skipped(reason);
    for (const FileResult& result : results) facts.add_analysed(result);
    const bool methods_sheet = setting(kMethodsSheet);
    // Declared outside the try so the view can show them after the workbook has been closed.
    std::optional<std::vector<NameStatistics>> statistics_rows;  // written, then shown
    std::optional<ConditionComparison> conditions;               // likewise
    try {
        ResultsWorkbook workbook(utf8_path(output_path));
        workbook.set_check_threads(kMaxWorkers);
        workbook.set_run_stamp(stamp);
        AoiStatisticsBuilder statistics(options.name_matching, options.conditions.get());
        const bool grouped = options.groups && !options.groups->groups.empty();
        // These hold pointers into results, which must stay unchanged until the groups sheet is
        // written.
        std::vector<FileGroupFigures> group_figures;  // views into `results`
        // Every reserve call is made before the first file sheet is added; the reserved sheets are
        // filled in after the loop.
        if (options.aoi_statistics) workbook.reserve_statistics_sheet();
        if (options.conditions) workbook.reserve_conditions_sheet();
        if (methods_sheet) workbook.reserve_methods_sheet();
        if (options.all_key_frames) workbook.reserve_key_frames_sheet();
        if (grouped) {
            workbook.reserve_groups_sheet();
            group_figures.reserve(results.size());
        }
        for (const auto& result : results) {
            // Points into the result itself, so the same pointer can serve both the file sheet and
            // the summary coverage list.
            const FileCoverage* figures = result.coverage ? &*result.coverage : nullptr;
            workbook.add_file_sheet(result.file_name, result.aoi_data, figures,
                                    options.all_key_frames ? &result.aoi_key_frames : nullptr);
            summary_data.push_back(result.summary);
            if (options.coverage_checks) coverage.push_back(figures);
            if (options.sizes_kept()) statistics.add(result);
            if (grouped) group_figures.push_back({result.file_name, &result.groups});
            register_preview_document(result.file_name, result.document);
        }
        if (options.all_key_frames) {
            std::vector<FileKeyFrames> key_frames;
            key_frames.reserve(results.size());
            for (const auto& result : results) key_frames.push_back({result.file_name, &result.key_frames});
            workbook.add_key_frames_sheet(key_frames, degrees);
        }
        if (grouped) workbook.add_groups_sheet(options.groups->groups, group_figures);
        const std::int64_t places = setting(kDecimalPlaces);
        std::vector<NameVariants> variants;
        // Name variants are gathered only when statistics are on, so the warnings and the sheet
        // use the same set.
        if (options.aoi_statistics) variants = statistics.name_variants();
        for (const NameVariants& set : variants) log_warning(name_variants_warning(set));
        if (options.conditions) {
            conditions = statistics.finish_conditions(places);
            if (conditions->files_without_condition > 0)
                log_info(conditions_without_files_text(conditions->files_without_condition));
        }
        if (options.aoi_statistics) {
            statistics_rows = statistics.finish(places);
            workbook.add_statistics_sheet(*statistics_rows, degrees,
                                          grouped ? statistics.finish_groups(options.groups->groups, places)
                                                  : std::vector<GroupStatistics>{},
                                          variants);
        }
        // A comparison needs at least two conditions; with fewer, no sheet is added and the view
        // is not sent one either.
        if (conditions && conditions->conditions.size() >= 2)
            workbook.add_conditions_sheet(*conditions, degrees);
        if (methods_sheet) workbook.add_methods_sheet(methods_paragraphs(facts), stamp.settings);
        // The summary sheet is added last, after every other sheet, and close finishes the file.
        // Any failure in this block is caught below.
        workbook.add_summary_sheet(summary_data, coverage);
        workbook.close();
    } catch (const std::exception& e) {
        // When building or closing the workbook throws, nothing after this point runs, so the
        // view's tables are not replaced.
        const std::string text = std::string("Failed to save Excel file: ") + e.what();
        view.show_message(MessageKind::error, "Error", text);
        log_error(text);
        back_to_idle(view);
        return;
    }

    // Rows are flattened in input order. row_coverage is kept parallel to rows, one entry per row.
    // Example: file A has 3 rows with 3 coverage entries and file B has 2 rows with no coverage;
    // the result is 5 entries, of which B's last 2 are default-constructed.
    std::size_t row_count = 0;
    for (const auto& result : results) row_count += result.aoi_data.size();
    std::vector<AoiRow> rows;
    rows.reserve(row_count);
    std::optional<std::vector<AoiCoverage>> row_coverage;
    if (options.coverage_checks) row_coverage.emplace().reserve(row_count);
    for (const auto& result : results) {
        rows.insert(rows.end(), result.aoi_data.begin(), result.aoi_data.end());
        if (!row_coverage) continue;
        if (result.coverage && result.coverage->aois.size() == result.aoi_data.size())
            row_coverage->insert(row_coverage->end(), result.coverage->aois.begin(),
                                 result.coverage->aois.end());
        else
            row_coverage->resize(row_coverage->size() + result.aoi_data.size());
    }
    view.replace_rows(rows, row_coverage);
    view.set_statistics(statistics_rows, degrees);
    // Cleared after the workbook is written, so the view shows no comparison when the workbook got
    // no sheet.
    if (conditions && conditions->conditions.size() < 2) conditions.reset();  // no sheet, nothing shown
    view.set_conditions(conditions, degrees);
    view.set_summary(summary_text(summary_data, coverage));
    view.set_skipped_files(skipped);
    view.set_methods_text(methods_markdown(facts));

    log_info("Excel file saved successfully: " + output_path);
    view.show_message(MessageKind::information, "Success", "Results saved to " + output_path);

    // A failure to open the saved workbook is reported, but the save stands and the view has
    // already been updated.
    try {
        view.open_workbook(output_path);
    } catch (const std::exception& e) {
        view.show_message(MessageKind::error, "Error", std::string("Could not open Excel: ") + e.what());
        log_error(std::string("Could not open Excel file: ") + e.what());
    }

    back_to_idle(view);
}

// Returns an empty string when the destination may be written; otherwise it returns the refusal
// text, which has also been logged.
std::string refused_workbook_path(const std::string& output_path, const std::vector<std::string>& files) {
    const auto refuse = [](const std::string& why) {
        const std::string text = "Failed to save Excel file: cannot write " + why;
        log_error(text);
        return text;
    };
    const std::filesystem::path output = utf8_path(output_path);
    const DestinationKind kind = destination_kind(output);
    // A destination that does not exist yet is always accepted.
    if (kind == DestinationKind::absent) return {};
    if (kind != DestinationKind::regular_file) return refuse(not_a_regular_file(output_path, kind).what());
    // The user confirmed replacing the file, but not one the program is about to read or keeps.
    for (const std::string& file : files)
        if (same_file(output, utf8_path(file)))
            return refuse(output_path + ": it is one of the AOI files to analyse");
    if (const std::string role = kept_file_role(output); !role.empty())
        return refuse(output_path + ": it is " + role);
    // Checked after the other refusals; it compares the output against the stimulus files that the
    // input AOI files refer to.
    if (stimulus_among(files, {output}, kMaxWorkers))
        return refuse(output_path + ": it is the stimulus image of one of the AOI files to analyse");
    return {};
}

// Only sets the flag; the batch reacts when its next task finishes.
void cancel_processing() { cancel_event().store(true); }

// A function-local static gives one runner per process, built on the first call.
BatchRunner& BatchRunner::instance() {
    static BatchRunner runner;
    return runner;
}

namespace {

struct BatchTask {
    std::vector<std::string> files;
    std::string output_path;
    std::shared_ptr<BatchView> view;
    FileAnalyser analyse;
};

// Any exception that escapes the batch is logged, and the view is returned to idle so its controls
// do not stay disabled.
void run_task(BatchTask& task) {
    try {
        process_multiple_aois(task.files, task.output_path, *task.view, task.analyse);
    } catch (const std::exception& e) {
        // Nothing above should throw; if something does, the controls must not stay stuck.
        log_error(std::string("Batch failed: ") + e.what());
        back_to_idle(*task.view);
    }
}

}  // namespace

bool BatchRunner::start(std::vector<std::string> files, std::string output_path,
                        std::shared_ptr<BatchView> view, FileAnalyser analyse) {
    // When running_ is false but thread_ is still joinable, the previous batch has finished; the
    // join reclaims that thread before thread_ is assigned again.
    if (running_.load()) return false;
    if (thread_.joinable()) thread_.join();  // the previous batch has left every step
    cancel_event().store(false);
    {
        std::lock_guard lock(mutex_);
        // Guarded by mutex_ because output_path() may read it from another thread while the batch
        // runs.
        output_path_ = output_path;
    }
    running_.store(true);
    BatchTask task{std::move(files), std::move(output_path), std::move(view), std::move(analyse)};
    thread_ = std::thread(
        [this](BatchTask moved) {
            {
                // The inner scope destroys the task, including its view pointer and analyser,
                // before running_ is cleared.
                BatchTask local = std::move(moved);
                run_task(local);
            }
            // Last touch: after this the thread owns nothing the process still uses.
            running_.store(false);
        },
        std::move(task));
    return true;
}

std::string BatchRunner::output_path() const {
    std::lock_guard lock(mutex_);
    return output_path_;
}

void BatchRunner::wait() {
    // Blocks the caller until the current batch thread ends, if there is one.
    if (thread_.joinable()) thread_.join();
}

BatchRunner::~BatchRunner() {
    // A finished batch thread is joined. One that is still running is detached, so destroying the
    // runner does not wait for the batch.
    if (!thread_.joinable()) return;
    if (running_.load())
        thread_.detach();
    else
        thread_.join();
}

}  // namespace qo
