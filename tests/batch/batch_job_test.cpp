#include "batch_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aoi_document.h"
#include "app_log.h"
#include "coverage_geometry.h"
#include "environment_variable.h"
#include "fifo_guard.h"
#include "file_size_limit.h"
#include "number_text.h"
#include "results_workbook.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "shared_state.h"
#include "test_data.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_workbook;
using test::square_aois_document;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Remembers every call the batch made, in order, as one line each.
class RecordingView : public BatchView {
public:
    void replace_rows(const std::vector<AoiRow>& rows,
                      const std::optional<std::vector<AoiCoverage>>& coverage) override {
        std::lock_guard lock(mutex_);
        last_rows = rows;
        last_coverage = coverage;
        add("rows " + std::to_string(rows.size()));
    }
    void set_summary(const std::string& text) override { record("summary " + text); }
    void set_progress_maximum(int maximum) override { record("maximum " + std::to_string(maximum)); }
    void set_progress_value(int value) override { record("progress " + std::to_string(value)); }
    void set_buttons(bool select_enabled, bool cancel_enabled) override {
        record(std::string("buttons ") + (select_enabled ? "select" : "-") + " " +
               (cancel_enabled ? "cancel" : "-"));
    }
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
        record(std::string(kind == MessageKind::error ? "error " : "information ") + title + " | " + text);
    }
    void open_workbook(const std::string& path) override {
        record("open " + path);
        if (!launch_error.empty()) throw std::runtime_error(launch_error);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> calls_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // Blocks until a call equal to `call` has been recorded.
    bool wait_for(const std::string& call, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(
            lock, timeout, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
    }

    void set_methods_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        methods_text = text;
    }

    std::vector<AoiRow> last_rows;
    std::optional<std::vector<AoiCoverage>> last_coverage;
    std::string methods_text;
    std::string launch_error;

private:
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        add(call);
    }
    void add(const std::string& call) {
        calls_.push_back(call);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// Wraps process_file to see which threads ran it and how many ran at once.
struct PoolProbe {
    std::mutex mutex;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    int running = 0;
    int max_running = 0;
    int ended = 0;
    int hold_until = 0;  // the first calls wait until this many run at once
    // Files named "held*" wait here until release(), as on a stalled disk.
    bool held_released = false;

    void release_held() {
        std::lock_guard lock(mutex);
        held_released = true;
        cv.notify_all();
    }

    FileAnalyser analyser() {
        return [this](const std::string& path, const AnalysisOptions& options) {
            {
                std::unique_lock lock(mutex);
                threads.insert(std::this_thread::get_id());
                max_running = std::max(max_running, ++running);
                cv.notify_all();
                cv.wait_for(lock, 5s, [&] { return max_running >= hold_until; });
                if (fs::path(path).filename().string().rfind("held", 0) == 0)
                    cv.wait(lock, [&] { return held_released; });
            }
            auto result = process_file(path, options);
            std::lock_guard lock(mutex);
            --running;
            ++ended;
            return result;
        };
    }
};

class BatchJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        open_log(scratch / "aoi_tool.log");
        reset_settings_to_defaults();
        cancel_event().store(false);
        clear_preview_documents();
    }
    void TearDown() override {
        cancel_event().store(false);
        open_log(fs::temp_directory_path() / "qo-batch-test.log");
    }

    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = scratch / name;
        fs::create_directories(path.parent_path());
        test::write_file(path, content);
        return path.string();
    }
    std::string log_text() const { return test::read_file(scratch / "aoi_tool.log"); }
    std::string output() const { return (scratch / "out.xlsx").string(); }

    // One "Failed to save Excel file: {error}" box and log line, the table left alone.
    void expect_save_error_reported() {
        const auto errors = view.calls_starting("error ");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("error Error | Failed to save Excel file: ", 0), 0u);
        const std::string description =
            errors[0].substr(std::string("error Error | Failed to save Excel file: ").size());
        EXPECT_FALSE(description.empty());
        EXPECT_NE(log_text().find("ERROR - Failed to save Excel file: " + description + "\n"),
                  std::string::npos);
        EXPECT_TRUE(view.calls_starting("rows").empty());
        EXPECT_TRUE(view.calls_starting("summary").empty());
        EXPECT_TRUE(view.calls_starting("open").empty());
        EXPECT_TRUE(view.calls_starting("information").empty());
        const auto calls = view.calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "buttons select -");
        EXPECT_EQ(calls.back(), "progress 0");
    }

    test::ScratchDir scratch;
    RecordingView view;
};

TEST_F(BatchJobTest, OneFileRunsOnOneWorkerAndReportsEveryStepInOrder) {
    const std::string file = write("square.aois", square_aois_document({10, 20}));
    PoolProbe probe;
    process_multiple_aois({file}, output(), view, probe.analyser());

    EXPECT_EQ(probe.threads.size(), 1u);
    EXPECT_EQ(probe.max_running, 1);
    const std::vector<std::string> expected{
        "maximum 1",
        "progress 0",
        "progress 1",
        "rows 2",
        "summary Processed 1 files.\nsquare.aois: 5.0%\n",
        "information Success | Results saved to " + output(),
        "open " + output(),
        "buttons select -",
        "progress 0",
    };
    EXPECT_EQ(view.calls(), expected);
    ASSERT_EQ(view.last_rows.size(), 2u);
    EXPECT_EQ(view.last_rows[1].surface_area, 400.0);

    const json book = read_workbook(output());
    ASSERT_EQ(book["sheets"].size(), 2u);
    EXPECT_EQ(book["sheets"][0]["name"], "square");
    EXPECT_EQ(book["sheets"][1]["rows"],
              json::parse(R"j([["Image","Total AOI Coverage (%)"],["square.aois",5.0]])j"));
    EXPECT_NE(log_text().find("INFO - Excel file saved successfully: " + output() + "\n"), std::string::npos);
    ASSERT_NE(find_preview_document("square.aois"), nullptr);
    EXPECT_EQ(find_preview_document("square.aois")->source_path(), fs::path(file));
}

TEST_F(BatchJobTest, TwelveFilesUseFourWorkersAndCountSkippedFiles) {
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i)
        files.push_back(write("good" + std::to_string(i) + ".aois", square_aois_document({i + 1, 5})));
    files.push_back(write("broken.aois", "{not json"));
    files.push_back(write("no_media.aois", R"({"Aois": [{"Name": "a"}]})"));
    files.push_back(write("empty.aois", R"({"Aois": [], "Media": {"Width": 1, "Height": 1}})"));

    PoolProbe probe;
    probe.hold_until = 4;
    process_multiple_aois(files, output(), view, probe.analyser());

    EXPECT_EQ(probe.max_running, 4);
    EXPECT_EQ(probe.threads.size(), 4u);
    std::vector<std::string> progress = view.calls_starting("progress ");
    ASSERT_EQ(progress.size(), 14u);  // 0, twelve steps, 0 at idle
    for (int i = 0; i <= 12; ++i)
        EXPECT_EQ(progress[static_cast<std::size_t>(i)], "progress " + std::to_string(i));
    EXPECT_EQ(view.calls_starting("maximum "), std::vector<std::string>{"maximum 12"});

    // Table rows, summary lines and sheets all follow the selection's order.
    ASSERT_EQ(view.last_rows.size(), 18u);
    std::vector<std::string> finish_order;
    for (std::size_t i = 0; i < view.last_rows.size(); i += 2)
        finish_order.push_back(view.last_rows[i].file_name);
    for (std::size_t i = 0; i < finish_order.size(); ++i)
        EXPECT_EQ(finish_order[i], "good" + std::to_string(i) + ".aois");
    const auto summary = view.calls_starting("summary ");
    ASSERT_EQ(summary.size(), 1u);
    const auto summary_lines = lines_of(summary[0].substr(8));
    ASSERT_EQ(summary_lines.size(), 10u);
    EXPECT_EQ(summary_lines[0], "Processed 9 files.");
    const json book = read_workbook(output());
    ASSERT_EQ(book["sheets"].size(), 10u);
    for (std::size_t i = 0; i < finish_order.size(); ++i) {
        EXPECT_EQ(summary_lines[i + 1].substr(0, finish_order[i].size() + 1), finish_order[i] + ":");
        EXPECT_EQ(book["sheets"][i]["name"].get<std::string>() + ".aois", finish_order[i]);
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("Invalid JSON in file: " + files[9]), std::string::npos);
    EXPECT_NE(log.find("Missing Media info in file: " + files[10]), std::string::npos);
    EXPECT_NE(log.find("No valid AOIs in file: " + files[11]), std::string::npos);
}

TEST_F(BatchJobTest, AllFilesSkippedStillWritesSummaryEmptiesTableAndReportsSuccess) {
    const std::vector<std::string> files{write("a.aois", "[]"), write("b.aois", "{}"), write("c.aois", "{}")};
    // A file whose analysis throws is skipped with a log line, never ends the batch.
    const FileAnalyser analyse = [&](const std::string& path,
                                     const AnalysisOptions&) -> std::optional<FileResult> {
        if (path == files[2]) throw std::runtime_error("disk on fire");
        return process_file(path, {});
    };
    process_multiple_aois(files, output(), view, analyse);

    EXPECT_EQ(view.calls_starting("rows "), std::vector<std::string>{"rows 0"});
    EXPECT_EQ(view.calls_starting("summary "), std::vector<std::string>{"summary Processed 0 files.\n"});
    EXPECT_EQ(view.calls_starting("information "),
              std::vector<std::string>{"information Success | Results saved to " + output()});
    const json book = read_workbook(output());
    ASSERT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["name"], "Summary");
    EXPECT_TRUE(book["sheets"][0]["rows"].empty());
    EXPECT_NE(log_text().find("ERROR - Failed to process file: " + files[2] + ": disk on fire"),
              std::string::npos);
    EXPECT_EQ(view.calls().back(), "progress 0");
}

TEST_F(BatchJobTest, UnwritableWorkbookReportsErrorAndLeavesTableAlone) {
    const std::string file = write("square.aois", square_aois_document({10}));
    const std::string target = (scratch / "missing" / "out.xlsx").string();
    process_multiple_aois({file}, target, view);
    expect_save_error_reported();
    EXPECT_FALSE(fs::exists(target));
}

// A named pipe chosen as the workbook (another program reading it) is refused
// as a failed save and stays a pipe that nothing opened.
TEST_F(BatchJobTest, APipeAsTheWorkbookIsRefusedAndStaysAPipe) {
    const std::string file = write("square.aois", square_aois_document({10}));
    test::FifoGuard fifo(output());
    process_multiple_aois({file}, output(), view);
    expect_save_error_reported();
    EXPECT_EQ(view.calls_starting("error ").at(0), "error Error | Failed to save Excel file: cannot write " +
                                                       output() + ": it is a named pipe, not a regular file");
    EXPECT_EQ(fs::status(output()).type(), fs::file_type::fifo);
    EXPECT_EQ(test::folder_entries(scratch.path()),
              (std::vector<std::string>{"aoi_tool.log", "out.xlsx", "square.aois"}));
    EXPECT_FALSE(fifo.opened());
}

// The save dialog asks before replacing a file, but the program refuses one it
// is about to read or keeps: an AOI file of the batch, its settings, its log.
TEST_F(BatchJobTest, AWorkbookOverAFileTheProgramReadsOrKeepsIsRefused) {
    const std::string file = write("square.aois", square_aois_document({10}));
    // The second file's stimulus lies beside it; a link to it is the same file.
    const std::string second = write("ads/ad02.aois", square_aois_document({10}, "ad02.png"));
    test::write_file(scratch / "ads/ad02.png", "stimulus");
    fs::create_symlink(scratch / "ads/ad02.png", scratch / "link.xlsx");
    test::write_file(scratch / "config.json", "{}");
    const std::string cannot = "Failed to save Excel file: cannot write ";
    const std::string stimulus = ": it is the stimulus image of one of the AOI files to analyse";
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {file, ": it is one of the AOI files to analyse"},
        {(scratch / "config.json").string(), ": it is the settings file"},
        {"./aoi_tool.log", ": it is the program's log"},
        {(scratch / "ads/ad02.png").string(), stimulus},
        {(scratch / "link.xlsx").string(), stimulus},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refused_workbook_path(c.path, {file, second}), cannot + c.path + c.why);
    EXPECT_EQ(refused_workbook_path(output(), {file}), "");
    test::write_file(output(), "earlier workbook");
    EXPECT_EQ(refused_workbook_path(output(), {file, second}), "") << "an earlier workbook may be replaced";
    EXPECT_EQ(test::read_file(scratch / "ads/ad02.png"), "stimulus");
    EXPECT_NE(log_text().find("ERROR - " + cannot + file + ": it is one of the AOI files"),
              std::string::npos);
}

// The workbook's parts are written out before they are zipped: one cut short
// by a full disk fails the save like any other write, never a damaged file.
TEST_F(BatchJobTest, ADiskTooFullForTheWorkbookIsReportedAndTheEarlierOneStays) {
    const std::string file = write("many.aois", square_aois_document(std::vector<int>(5000, 10)));
    test::write_file(output(), "earlier workbook");
    {
        test::FileSizeLimit limit(256 << 10);  // the zipped workbook would fit, its sheet does not
        process_multiple_aois({file}, output(), view);
    }
    expect_save_error_reported();
    EXPECT_TRUE(test::read_file(output()) == "earlier workbook");
    EXPECT_EQ(test::folder_entries(scratch.path()),
              (std::vector<std::string>{"aoi_tool.log", "many.aois", "out.xlsx"}));
}

TEST_F(BatchJobTest, FailedLaunchIsReportedAndTheBatchStillEndsIdle) {
    const std::string file = write("square.aois", square_aois_document({10}));
    view.launch_error = "no launcher";
    process_multiple_aois({file}, output(), view);

    const auto calls = view.calls();
    const auto open = std::find(calls.begin(), calls.end(), "open " + output());
    ASSERT_NE(open, calls.end());
    ASSERT_LT(open + 1, calls.end());
    EXPECT_EQ(*(open + 1), "error Error | Could not open Excel: no launcher");
    EXPECT_NE(log_text().find("ERROR - Could not open Excel file: no launcher\n"), std::string::npos);
    EXPECT_EQ(calls[calls.size() - 2], "buttons select -");
    EXPECT_TRUE(fs::exists(output()));
}

// The window's batch gives the same methods text to the window and, with
// "methods_sheet" on, to a "Methods" sheet before "Summary".
TEST_F(BatchJobTest, MethodsTextReachesTheWindowAndTheMethodsSheet) {
    const std::string good = write("a.aois", square_aois_document({10, 20}));
    const std::string bad = write("b.aois", "{not json");
    set_setting(kMethodsSheet, true);
    process_multiple_aois({good, bad}, output(), view);
    const std::string text = view.methods_text;
    EXPECT_NE(text.find("1 AOI file was analysed and 1 skipped (1 file could not be read as JSON). 2 AOIs "
                        "were measured."),
              std::string::npos)
        << text;
    const json book = read_workbook(output());
    ASSERT_EQ(book["sheets"].size(), 3u);
    EXPECT_EQ(book["sheets"][1]["name"], "Methods");
    const std::string first_paragraph = text.substr(0, text.find("\n\n"));
    EXPECT_EQ(book["sheets"][1]["rows"][0][0], first_paragraph);

    set_setting(kMethodsSheet, false);
    process_multiple_aois({good}, output(), view);
    EXPECT_EQ(read_workbook(output())["sheets"].size(), 2u);
    EXPECT_NE(view.methods_text.find("1 AOI file was analysed and none was skipped."), std::string::npos);
}

TEST_F(BatchJobTest, SameBaseNameInTwoFoldersBothCountAndTheLaterRegistrationWins) {
    const std::string first = write("one/a.aois", square_aois_document({10}));
    const std::string second = write("two/a.aois", square_aois_document({20}));
    process_multiple_aois({first, second}, output(), view);

    ASSERT_EQ(view.last_rows.size(), 2u);
    EXPECT_EQ(view.last_rows[0].file_name, "a.aois");
    EXPECT_EQ(view.last_rows[1].file_name, "a.aois");
    const auto summary = view.calls_starting("summary ");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(lines_of(summary[0])[0], "summary Processed 2 files.");
    // Registration follows the selection: the second file wins.
    EXPECT_EQ(view.last_rows[0].surface_area, 100.0);
    EXPECT_EQ(view.last_rows[1].surface_area, 400.0);
    ASSERT_NE(find_preview_document("a.aois"), nullptr);
    EXPECT_EQ(find_preview_document("a.aois")->source_path(), fs::path(second));
    EXPECT_EQ(read_workbook(output())["sheets"].size(), 3u);
}

// A named pipe, which would hold a worker that opened it for reading until a
// writer turns up.
class Fifo {
public:
    explicit Fifo(fs::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    // Never blocks: opening read-write counts as a writer and wakes a reader
    // waiting in open, and does nothing when no reader is there yet.
    void release() const {
        const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// Keeps releasing the pipes until destroyed: a worker may reach its open only
// after a single release, and must not then wait forever.
class Releaser {
public:
    explicit Releaser(const std::vector<Fifo>& pipes)
        : thread_([this, &pipes] {
              while (!stop_.load()) {
                  for (const auto& p : pipes) p.release();
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~Releaser() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A pipe named like an AOI file (any archive can hold one) is skipped like an
// unreadable file; it must not hold its worker, or the batch never ends.
TEST_F(BatchJobTest, PipeAmongTheInputsIsSkippedAndTheBatchEnds) {
    std::vector<Fifo> pipes;
    pipes.emplace_back(scratch / "pipe.aois");
    const std::vector<std::string> files{write("a.aois", square_aois_document({10})), pipes[0].path()};
    auto batch_view = std::shared_ptr<RecordingView>(&view, [](RecordingView*) {});
    ASSERT_TRUE(BatchRunner::instance().start(files, output(), batch_view));
    const bool ended = view.wait_for("information Success | Results saved to " + output());
    {
        Releaser releaser(pipes);  // a worker stuck on the pipe lets go, so a failure ends the test
        BatchRunner::instance().wait();
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(view.calls_starting("summary "),
              std::vector<std::string>{"summary Processed 1 files.\na.aois: 1.0%\n"});
    EXPECT_NE(log_text().find("ERROR - Invalid AOI file: " + pipes[0].path() + " (not a regular file)\n"),
              std::string::npos);
    EXPECT_EQ(read_workbook(output())["sheets"].size(), 2u);
}

TEST_F(BatchJobTest, CancelWaitsForEveryTaskKeepsTheTableAndTheNextBatchStartsClear) {
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) files.push_back(write("held" + std::to_string(i) + ".aois", "{}"));
    files.push_back(write("queued1.aois", square_aois_document({10})));
    files.push_back(write("queued2.aois", square_aois_document({10})));

    PoolProbe probe;
    auto batch_view = std::shared_ptr<RecordingView>(&view, [](RecordingView*) {});
    ASSERT_TRUE(BatchRunner::instance().start(files, output(), batch_view, probe.analyser()));
    {
        std::unique_lock lock(probe.mutex);
        ASSERT_TRUE(probe.cv.wait_for(lock, 10s, [&] { return probe.running == 4; }));
    }
    cancel_processing();  // all four workers are inside their task
    probe.release_held();
    BatchRunner::instance().wait();

    EXPECT_FALSE(BatchRunner::instance().running());
    EXPECT_EQ(probe.ended, 6);  // running and queued tasks all ended before the batch did
    const std::vector<std::string> expected{"maximum 6", "progress 0",
                                            "information Cancelled | Processing was cancelled.",
                                            "buttons select -", "progress 0"};
    EXPECT_EQ(view.calls(), expected);
    EXPECT_FALSE(cancel_event().load());
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_EQ(find_preview_document("queued1.aois"), nullptr);
    const std::string log = log_text();
    EXPECT_NE(log.find("INFO - Processing cancelled by user.\n"), std::string::npos);
    EXPECT_EQ(log.find("queued"), std::string::npos);  // queued tasks ended without reading

    // A cancel request left over from an earlier batch does not end the next one.
    RecordingView next_view;
    cancel_processing();
    ASSERT_TRUE(BatchRunner::instance().start(
        {files[4]}, output(), std::shared_ptr<RecordingView>(&next_view, [](RecordingView*) {})));
    BatchRunner::instance().wait();
    EXPECT_EQ(next_view.calls_starting("information "),
              std::vector<std::string>{"information Success | Results saved to " + output()});
}

TEST_F(BatchJobTest, OnlyOneBatchRunsAtATime) {
    const std::string held = write("held.aois", square_aois_document({10}));
    PoolProbe probe;
    auto first = std::shared_ptr<RecordingView>(&view, [](RecordingView*) {});
    ASSERT_TRUE(BatchRunner::instance().start({held}, output(), first, probe.analyser()));
    RecordingView other;
    EXPECT_FALSE(BatchRunner::instance().start(
        {held}, output(), std::shared_ptr<RecordingView>(&other, [](RecordingView*) {})));
    EXPECT_TRUE(BatchRunner::instance().running());
    probe.release_held();
    BatchRunner::instance().wait();
    EXPECT_FALSE(BatchRunner::instance().running());
    EXPECT_TRUE(other.calls().empty());
}

// --- coverage and the run stamp ---------------------------------------------

const std::string kCoverageFixtures = QO_FIXTURES_DIR "/batch/coverage/";

// A sheet's rows, by the sheet's name.
json sheet_rows(const json& book, const std::string& name) {
    for (const auto& sheet : book["sheets"])
        if (sheet["name"] == name) return sheet["rows"];
    ADD_FAILURE() << "no sheet " << name;
    return json::array();
}

// Summary rows by image, so the finish order does not matter.
std::map<std::string, json> summary_by_image(const json& book) {
    std::map<std::string, json> rows;
    for (const auto& row : sheet_rows(book, "Summary")) rows[row[0].get<std::string>()] = row;
    return rows;
}

// The fixture's workbook was written by the program before coverage existed;
// with the option off every sheet and cell must read back the same.
TEST_F(BatchJobTest, WithCoverageOffTheWorkbookIsTheOneWrittenBefore) {
    const json reference = read_workbook(kCoverageFixtures + "reference_off.xlsx");
    {
        ResultsWorkbook book(output());
        std::vector<SummaryRow> summary;
        for (const char* name : {"shapes.aois", "names.aois", "zero_width.aois", "all_bad.aois"}) {
            const auto result = process_file(kCoverageFixtures + name);
            ASSERT_TRUE(result);
            EXPECT_FALSE(result->coverage);
            book.add_file_sheet(result->file_name, result->aoi_data);
            summary.push_back(result->summary);
        }
        book.add_summary_sheet(summary);
        book.close();
    }
    EXPECT_EQ(read_workbook(output())["sheets"], reference["sheets"]);

    // Through the batch, as the window runs it.
    process_multiple_aois({kCoverageFixtures + "shapes.aois"}, output(), view);
    const json book = read_workbook(output());
    EXPECT_EQ(book["sheets"][0], reference["sheets"][0]);
    EXPECT_EQ(sheet_rows(book, "Summary"),
              json::array({reference["sheets"][3]["rows"][0], reference["sheets"][3]["rows"][1]}));
    EXPECT_EQ(view.calls_starting("summary "),
              std::vector<std::string>{"summary Processed 1 files.\nshapes.aois: 42.0%\n"});
    EXPECT_FALSE(view.last_coverage);  // the table keeps its four columns
}

// The fixture's workbook was written with coverage checks on and 2 decimal
// places before columns were sized and figures formatted; the values stay.
TEST_F(BatchJobTest, WithCoverageOnTheWorkbookHoldsTheValuesWrittenBefore) {
    set_setting(kDecimalPlaces, 2);
    const json reference = read_workbook(kCoverageFixtures + "reference_on.xlsx");
    {
        ResultsWorkbook book(output());
        std::vector<SummaryRow> summary;
        std::vector<FileResult> results;
        for (const char* name : {"shapes.aois", "names.aois", "zero_width.aois", "all_bad.aois"}) {
            auto result = process_file(kCoverageFixtures + name, AnalysisOptions{true});
            ASSERT_TRUE(result && result->coverage);
            results.push_back(std::move(*result));
        }
        std::vector<const FileCoverage*> coverage;
        for (const auto& result : results) {
            book.add_file_sheet(result.file_name, result.aoi_data, &*result.coverage);
            summary.push_back(result.summary);
            coverage.push_back(&*result.coverage);
        }
        book.add_summary_sheet(summary, coverage);
        book.close();
    }
    EXPECT_EQ(read_workbook(output())["sheets"], reference["sheets"]);
}

TEST_F(BatchJobTest, WithCoverageOnSheetsSummaryAndSummaryLinesGainTheFigures) {
    set_setting(kCoverageChecks, true);
    set_setting(kDecimalPlaces, 6);
    const std::vector<std::string> files{kCoverageFixtures + "shapes.aois",
                                         kCoverageFixtures + "zero_width.aois",
                                         kCoverageFixtures + "all_bad.aois"};
    process_multiple_aois(files, output(), view);
    set_setting(kCoverageChecks, false);  // read at the start: the running batch kept its value

    const json book = read_workbook(output());
    const json header = {"File Name", "AOI Name",         "Surface Area (px)",
                         "Area (%)",  "Region Area (px)", "Geometry"};
    const json shapes = {
        header,
        {"shapes.aois", "Left", 1600, 16, 1600, "duplicate name"},
        {"shapes.aois", "Right", 1600, 16, 1600, nullptr},
        {"shapes.aois", "Inner", 100, 1, 100, nullptr},
        {"shapes.aois", "Bow-tie", 0, 0, 50, "self-intersecting"},
        {"shapes.aois", "Edge", 200, 2, 200, nullptr},
        {"shapes.aois", "Outside", 100, 1, 100, "outside the image"},
        {"shapes.aois", "Across", 200, 2, 200, "partly outside the image"},
        {"shapes.aois", "Left", 25, 0.25, 25, "duplicate name"},
        {"shapes.aois", "Line", 0, 0, 0, "fewer than 3 distinct vertices"},
        {"shapes.aois", "Collinear", 0, 0, 0, "self-intersecting"},
        {"shapes.aois", "Repeated", 100, 1, 100, nullptr},
        {"shapes.aois", "Spiral", 272, 2.72, 272, nullptr},
    };
    EXPECT_EQ(sheet_rows(book, "shapes"), shapes);
    EXPECT_EQ(sheet_rows(book, "zero_width"),
              json({header,
                    {"zero_width.aois", "Square", 100, "inf", 100, "outside the image"},
                    {"zero_width.aois", "Point", 0, "nan", 0, "fewer than 3 distinct vertices"}}));

    EXPECT_EQ(sheet_rows(book, "Summary")[0], json({"Image", "Total AOI Coverage (%)", "Union Coverage (%)",
                                                    "Overlap (%)", "Outside Image (%)"}));
    auto summary = summary_by_image(book);
    EXPECT_EQ(summary["shapes.aois"], json({"shapes.aois", 41.97, 35.22, 5.25, 2}));
    EXPECT_EQ(summary["zero_width.aois"], json({"zero_width.aois", "nan", "nan", "nan", "inf"}));
    EXPECT_EQ(summary["all_bad.aois"], json({"all_bad.aois", 0, 0, 0, 0}));

    const auto summary_calls = view.calls_starting("summary ");
    ASSERT_EQ(summary_calls.size(), 1u);
    const auto lines = lines_of(summary_calls[0].substr(8));
    const std::set<std::string> file_lines(lines.begin() + 1, lines.end());
    EXPECT_EQ(file_lines,
              (std::set<std::string>{"shapes.aois: 41.97% (union 35.22%)",
                                     "zero_width.aois: nan% (union nan%)", "all_bad.aois: 0% (union 0%)"}));
    // The table gets each row's figures, in the rows' order.
    ASSERT_EQ(view.last_rows.size(), 14u);
    ASSERT_TRUE(view.last_coverage);
    ASSERT_EQ(view.last_coverage->size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        const auto& name = std::get<std::string>(view.last_rows[i].aoi_name);
        const AoiCoverage& figures = (*view.last_coverage)[i];
        if (name == "Bow-tie") {
            EXPECT_EQ(figures.geometry, "self-intersecting");
            EXPECT_EQ(figures.region_area, 50.0);
        }
        if (name == "Point") {
            EXPECT_EQ(figures.geometry, "fewer than 3 distinct vertices");
        }
    }
}

TEST_F(BatchJobTest, GeometryFailureStillWritesTheFilesOtherFigures) {
    set_setting(kCoverageChecks, true);
    inject_geometry_failure(5);
    process_multiple_aois({kCoverageFixtures + "shapes.aois"}, output(), view);
    inject_geometry_failure(0);

    const json book = read_workbook(output());
    const json rows = sheet_rows(book, "shapes");
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[1], json({"shapes.aois", "Left", 1600, 16, nullptr, "duplicate name; geometry error"}));
    EXPECT_EQ(rows[2], json({"shapes.aois", "Right", 1600, 16, nullptr, "geometry error"}));
    EXPECT_EQ(sheet_rows(book, "Summary")[1], json({"shapes.aois", 42, nullptr, nullptr, nullptr}));
    EXPECT_EQ(
        view.calls_starting("summary "),
        std::vector<std::string>{"summary Processed 1 files.\nshapes.aois: 42.0% (union not computed)\n"});
    EXPECT_NE(log_text().find("ERROR - Coverage not computed for file: " + kCoverageFixtures +
                              "shapes.aois (GEOS "),
              std::string::npos);
}

// Every workbook names the program, the batch's start, each setting as it
// was used then, and how many files were read and skipped.
TEST_F(BatchJobTest, RunStampReadsBackFromTheDocumentProperties) {
    const test::EnvironmentVariable epoch("SOURCE_DATE_EPOCH", std::nullopt);
    const std::string long_family = "Font\x01" + std::string(300, 'x');
    set_setting(kLabelFontFamily, long_family);
    set_setting(kDecimalPlaces, std::int64_t{1} << 40);  // beyond a 32-bit property
    set_setting(kLineWidth, std::int64_t{1} << 40);      // drawn at the row's limit
    set_setting(kAoiFill, false);
    set_setting(kCoverageChecks, true);
    const std::vector<std::string> files{kCoverageFixtures + "shapes.aois", write("broken.aois", "{"),
                                         kCoverageFixtures + "all_bad.aois"};
    const auto utc_now = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        return std::string(text);
    };
    const std::string before = utc_now();
    process_multiple_aois(files, output(), view);
    const std::string after = utc_now();

    const json book = read_workbook(output());
    EXPECT_EQ(book["properties"]["creator"], "Quorrel - Ostrelle 2.2");
    const std::string created = book["properties"]["created"];
    EXPECT_LE(before, created);
    EXPECT_GE(after, created);

    std::map<std::string, json> custom;
    std::vector<std::string> names;
    for (const auto& property : book["custom_properties"]) {
        names.push_back(property["name"]);
        custom[property["name"]] = {property["type"], property["value"]};
    }
    std::vector<std::string> expected_names;
    for (const auto& [key, value] : default_settings().items()) expected_names.push_back(key);
    expected_names.insert(expected_names.end(), {"files_read", "files_skipped"});
    EXPECT_EQ(names, expected_names);

    EXPECT_EQ(custom["decimal_places"], json({"r8", 1099511627776.0}));
    EXPECT_EQ(custom["line_width"], json({"i4", 1000}));
    EXPECT_EQ(custom["aoi_fill"], json({"bool", false}));
    EXPECT_EQ(custom["coverage_checks"], json({"bool", true}));
    EXPECT_EQ(custom["label_font_color"], json({"lpwstr", "blue"}));
    EXPECT_EQ(custom["files_read"], json({"i4", 2}));
    EXPECT_EQ(custom["files_skipped"], json({"i4", 1}));
    // Cut to the 255 characters a text property holds, saying so; the control
    // character, which XML cannot hold, replaced.
    const std::string note = " [cut from 305 characters]";
    EXPECT_EQ(custom["label_font_family"],
              json({"lpwstr", "Font\xEF\xBF\xBD" + std::string(255 - 5 - note.size(), 'x') + note}));
}

// A stored value the batch could not use is recorded as what was used, with
// one WARNING line per batch; SOURCE_DATE_EPOCH fixes the recorded start.
TEST_F(BatchJobTest, RunStampRecordsTheValuesUsedAndTheSourceDateEpoch) {
    const test::EnvironmentVariable epoch("SOURCE_DATE_EPOCH", "1234567890");
    set_setting(kAoiColorMode, "rainbow");
    set_setting(kDecimalPlaces.name, "three");
    set_setting(kCoverageChecks.name, 1);
    set_setting(kSheetNameMaxLength, 0);
    set_setting(kAoiGroups, nlohmann::ordered_json::array({"Face*"}));
    process_multiple_aois({kCoverageFixtures + "shapes.aois"}, output(), view);

    const json book = read_workbook(output());
    EXPECT_EQ(book["properties"]["created"], "2009-02-13T23:31:30");
    std::map<std::string, json> custom;
    for (const auto& property : book["custom_properties"])
        custom[property["name"]] = {property["type"], property["value"]};
    EXPECT_EQ(custom["aoi_color_mode"], json({"lpwstr", "single"}));
    EXPECT_EQ(custom["decimal_places"], json({"i4", 1}));
    EXPECT_EQ(custom["coverage_checks"], json({"bool", false}));
    EXPECT_EQ(custom["sheet_name_max_length"], json({"i4", 31}));
    EXPECT_EQ(custom["aoi_groups"], json({"lpwstr", "{}"}));
    const json rows = sheet_rows(book, "shapes");
    EXPECT_EQ(rows[0].size(), 4u) << "no coverage columns";

    std::vector<std::string> warnings;
    for (const auto& line : lines_of(log_text()))
        if (line.find(" - WARNING - Setting ") != std::string::npos)
            warnings.push_back(line.substr(line.find("Setting ")));
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            R"(Setting decimal_places: "three" is not usable, 1 used)",
                            R"(Setting coverage_checks: 1 is not usable, false used)",
                            R"(Setting aoi_color_mode: "rainbow" is not usable, "single" used)",
                            R"(Setting aoi_groups: ["Face*"] is not usable, {} used)",
                        }));

    epoch.set("soon");
    process_multiple_aois({kCoverageFixtures + "shapes.aois"}, output(), view);
    EXPECT_NE(log_text().find("WARNING - SOURCE_DATE_EPOCH: \"soon\" is not whole seconds"),
              std::string::npos);
    EXPECT_NE(read_workbook(output())["properties"]["created"], "2009-02-13T23:31:30");
}

}  // namespace
}  // namespace qo

namespace qo {
namespace {

std::string square_aoi(const std::string& name_json, int side) {
    const std::string s = std::to_string(side);
    return R"({"Name": )" + name_json +
           R"(, "KeyFrames": [{"Seconds": 0.0, "Vertices": [{"X": 0, "Y": 0}, )" + R"({"X": )" + s +
           R"(, "Y": 0}, {"X": )" + s + R"(, "Y": )" + s + R"(}, {"X": 0, "Y": )" + s + "}]}]}";
}

std::string squares_document(int width, const std::vector<std::pair<std::string, int>>& aois) {
    std::string list;
    for (const auto& [name, side] : aois) list += (list.empty() ? "" : ", ") + square_aoi(name, side);
    return R"({"Media": {"Width": )" + std::to_string(width) + R"(, "Height": 70}, "Aois": [)" + list + "]}";
}

// One AOI, a strip `length` px long and 1 px high, on a 20000 x 70 stimulus.
std::string strip_document(const std::string& name, int length) {
    const std::string l = std::to_string(length);
    return R"({"Media": {"Width": 20000, "Height": 70}, "Aois": [{"Name": )" + name +
           R"(, "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, {"X": )" + l + R"(, "Y": 0}, {"X": )" + l +
           R"(, "Y": 1}, {"X": 0, "Y": 1}]}]}]})";
}

TEST_F(BatchJobTest, StatisticsSheetAgreesWithPythonsStatistics) {
    // Ties, an even count, identical values, names differing by case or a
    // trailing space, numeric and null names, a file of Width 0 and a file
    // whose sheet would take the statistics sheet's name.
    const std::vector<std::string> files{
        kCoverageFixtures + "shapes.aois",
        kCoverageFixtures + "names.aois",
        write("a/AOI Statistics.aois", squares_document(90, {{R"("Left")", 7},
                                                             {R"("Left")", 7},
                                                             {R"("left")", 3},
                                                             {R"("Left ")", 5},
                                                             {"7", 4},
                                                             {"null", 2},
                                                             {R"("Same")", 6}})),
        write("b/aoi statistics.aois", squares_document(120, {{R"("Left")", 9}, {R"("Same")", 6}, {"7", 1}})),
        kCoverageFixtures + "zero_width.aois",
        write("c/zero.aois", squares_document(0, {{R"("Same")", 6}, {R"("Left")", 2}})),
        kCoverageFixtures + "all_bad.aois",
    };
    const auto oracle = [&] {
        const std::string command = "/usr/bin/python3 " QO_SOURCE_DIR "/tests/batch/statistics_oracle.py " +
                                    output() + " " + std::to_string(setting(kDecimalPlaces)) + " 2>&1";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        return std::pair{::pclose(pipe), text};
    };
    set_setting(kAoiStatistics, true);
    set_setting(kDecimalPlaces, 12);
    for (const bool degrees : {false, true}) {
        if (degrees) {
            set_setting(kScreenWidthPx, std::int64_t{1920});
            set_setting(kScreenHeightPx, std::int64_t{1080});
            set_setting(kScreenWidthMm, 520.0);
            set_setting(kScreenHeightMm, 290.0);
            set_setting(kViewingDistanceMm, 600.0);
        }
        process_multiple_aois(files, output(), view);
        const auto [status, text] = oracle();
        EXPECT_EQ(status, 0) << text;
        // Workbook order follows the results; the two colliding files take (2) and (3).
        const json book = read_workbook(output());
        std::vector<std::string> names;
        for (const auto& sheet : book["sheets"]) names.push_back(sheet["name"]);
        ASSERT_EQ(names.size(), 8u);
        EXPECT_EQ(names[6], "AOI Statistics");
        EXPECT_EQ(names[7], "Summary");
        std::sort(names.begin(), names.end());
        EXPECT_TRUE(std::find(names.begin(), names.end(), "AOI Statistics (2)") != names.end() ||
                    std::find(names.begin(), names.end(), "aoi statistics (2)") != names.end());
        EXPECT_TRUE(std::find(names.begin(), names.end(), "AOI Statistics (3)") != names.end() ||
                    std::find(names.begin(), names.end(), "aoi statistics (3)") != names.end());
    }
}

// What a line of Python prints about `workbook` (sys.argv[1]).
std::string python_says(const std::string& code, const std::string& workbook) {
    const std::string command = "/usr/bin/python3 -c \"" + code + "\" " + workbook + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    return text;
}

std::string chart_xml(const std::string& workbook) {
    return python_says(
        "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('xl/charts/chart1.xml').decode())",
        workbook);
}

TEST_F(BatchJobTest, StatisticsChartShowsMeansWithTheirSdsAndAtMostFortyNames) {
    set_setting(kAoiStatistics, true);
    std::vector<std::pair<std::string, int>> aois;
    for (int i = 1; i <= 41; ++i) aois.emplace_back("\"N" + std::to_string(i) + "\"", i);
    // A control character, which the chart's cache cannot hold as it is.
    aois[2].first = R"("N3\u0001")";
    // A name beyond what a cell holds is cut in the chart's copy as in the table.
    aois.back().first = "\"N41" + std::string(40000, 'L') + "\"";
    for (const std::size_t count : {std::size_t{3}, aois.size()}) {
        const std::vector<std::pair<std::string, int>> some(aois.begin(), aois.begin() + count);
        process_multiple_aois(
            {write("one.aois", squares_document(100, some)), write("two.aois", squares_document(50, some))},
            output(), view);
        const std::string xml = chart_xml(output());
        EXPECT_NE(xml.find("<c:errValType val=\"cust\"/>"), std::string::npos) << xml;
        if (count == 3) {
            // Means in column F, their SDs in column G, of the table's rows.
            EXPECT_NE(xml.find("'AOI Statistics'!$F$2:$F$4"), std::string::npos) << xml;
            EXPECT_NE(xml.find("<c:plus><c:numRef><c:f>'AOI Statistics'!$G$2:$G$4</c:f>"), std::string::npos);
            EXPECT_NE(xml.find(">AOI size by name<"), std::string::npos);
        } else {
            EXPECT_NE(xml.find(">AOI size by name (the 40 largest means)<"), std::string::npos) << xml;
            const json rows = sheet_rows(read_workbook(output()), "AOI Statistics");
            // The charted copy right of the table: largest mean first, N1 (the smallest) left out.
            EXPECT_EQ(rows[1][19], "N41" + std::string(32767 - 3, 'L'));
            EXPECT_EQ(rows[1][19], rows[41][0]);
            EXPECT_EQ(rows[40][19], "N2");
            EXPECT_EQ(rows[40][20], rows[2][5]);
            // The copy's own headings; the table's header row ends where it did.
            EXPECT_EQ(rows[0].size(), 22u);
            EXPECT_EQ(rows[0][17], "CV (% of Mean) Surface Area (px)");
            EXPECT_EQ(rows[0][18], nullptr);
            EXPECT_EQ(rows[0][19], "Charted AOI Name");
            EXPECT_EQ(rows[0][20], "Charted Mean Area (%)");
            EXPECT_EQ(rows[0][21], "Charted SD Area (%)");
        }
        EXPECT_EQ(xml.find("<c:legend>"), std::string::npos);
    }
}

// The value axis is fixed from 0 to a round value above the highest error bar,
// which a spreadsheet program's own scale leaves out and would cut off.
TEST_F(BatchJobTest, StatisticsChartAxisLeavesRoomAboveTheHighestErrorBar) {
    set_setting(kAoiStatistics, true);
    set_setting(kDecimalPlaces, 3);
    struct Case {
        const char* what;
        int width;  // of each file's stimulus, 70 px high
        std::vector<std::pair<std::string, int>> one, two;
        const char* axis_max;
    };
    const Case cases[] = {
        // A: 7% and 28%, mean 17.5 and SD 14.849, so its bar reaches 32.349.
        {"a large SD", 10, {{R"("A")", 7}, {R"("B")", 2}}, {{R"("A")", 14}, {R"("B")", 2}}, "40"},
        {"a top on a round value gets room above it", 7, {{R"("A")", 7}}, {{R"("A")", 7}}, "12"},
        {"below 1", 100, {{R"("A")", 7}}, {{R"("A")", 7}}, "0.8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        process_multiple_aois({write("one.aois", squares_document(c.width, c.one)),
                               write("two.aois", squares_document(c.width, c.two))},
                              output(), view);
        const std::string xml = chart_xml(output());
        const std::size_t axis = xml.find("<c:valAx>");
        ASSERT_NE(axis, std::string::npos) << xml;
        const std::string scaling = xml.substr(axis, xml.find("</c:scaling>", axis) - axis);
        EXPECT_NE(scaling.find(std::string("<c:max val=\"") + c.axis_max + "\"/>"), std::string::npos)
            << scaling;
        EXPECT_NE(scaling.find("<c:min val=\"0\"/>"), std::string::npos) << scaling;
    }
    // Printed, the sheet lies on its side and is one page wide (an absent width is 1), so the
    // chart is not cut.
    EXPECT_EQ(python_says("import sys, openpyxl; s = openpyxl.load_workbook(sys.argv[1])['AOI Statistics']; "
                          "print(s.page_setup.orientation, s.sheet_properties.pageSetUpPr.fitToPage, "
                          "s.page_setup.fitToWidth or 1, s.page_setup.fitToHeight)",
                          output()),
              "landscape True 1 0\n");
}

TEST_F(BatchJobTest, StatisticsFiguresAreRoundedWithTheDecimalPlaces) {
    set_setting(kAoiStatistics, true);
    set_setting(kDecimalPlaces, 1);
    process_multiple_aois(
        {write("one.aois", squares_document(30, {{R"("A")", 1}, {R"("A")", 2}, {R"("B")", 3}})),
         write("two.aois", squares_document(30, {{R"("A")", 2}}))},
        output(), view);
    const json rows = sheet_rows(read_workbook(output()), "AOI Statistics");
    // A: areas 1, 4, 4 px of 2100, CV 57.7 % of the mean; B: 9 px once, so no SD or CV.
    EXPECT_EQ(rows[1], json::parse(R"(["A", 3, 2, 0, 3, 0.1, 0.1, 0.0, 0.2, 0.2, 57.7,)"
                                   R"( 3, 3.0, 1.7, 1.0, 4.0, 4.0, 57.7])"));
    EXPECT_EQ(rows[2], json::parse(R"(["B", 1, 1, 1, 1, 0.4, null, 0.4, 0.4, 0.4, null,)"
                                   R"( 1, 9.0, null, 9.0, 9.0, 9.0, null])"));
    // A spread the places would hide keeps two significant digits: 10000 and
    // 10001 px vary by 0.00707 % of their mean.
    process_multiple_aois({write("one.aois", strip_document(R"("C")", 10000)),
                           write("two.aois", strip_document(R"("C")", 10001))},
                          output(), view);
    const json close = sheet_rows(read_workbook(output()), "AOI Statistics");
    EXPECT_EQ(close[1][10], 0.0071);
    EXPECT_EQ(close[1][17], 0.0071);
}

// A file whose stimulus size is no positive, finite area keeps its rows, but
// its shares stay out of the statistics and the groups' figures across files;
// "N" says over how many values each mean was taken, "AOIs" how many rows.
TEST_F(BatchJobTest, StatisticsLeaveOutSharesOfAStimulusSizeThatIsNoArea) {
    set_setting(kAoiStatistics, true);
    set_setting(kAoiGroups.name, json::parse(R"({"All": ["*"]})"));
    process_multiple_aois({write("good.aois", squares_document(100, {{R"("F")", 10}})),
                           write("negative.aois", squares_document(-100, {{R"("F")", 10}})),
                           write("zero.aois", squares_document(0, {{R"("F")", 10}}))},
                          output(), view);
    const json book = read_workbook(output());
    const json rows = sheet_rows(book, "AOI Statistics");
    // 100 px of 7000: 1.4 %.
    EXPECT_EQ(rows[1], json::parse(R"(["F", 3, 3, 0, 1, 1.4, null, 1.4, 1.4, 1.4, null,)"
                                   R"( 3, 100.0, 0.0, 100.0, 100.0, 100.0, 0.0])"));
    EXPECT_EQ(rows[3][0], "Group");
    EXPECT_EQ(rows[3][4], "N Union Coverage (%)");
    EXPECT_EQ(rows[4], json::parse(R"(["All", 3, 3, 0, 1, 1.4, null, 1.4, 1.4, 1.4, null,)"
                                   R"( null, null, null, null, null, null, null])"));
    // The file's own sheet still shows its share as computed.
    EXPECT_EQ(sheet_rows(book, "negative")[1][3], -1.4);
    const std::string log = log_text();
    EXPECT_NE(
        log.find("WARNING - Stimulus size -100 x 70 in " + (scratch / "negative.aois").string() +
                 " is not positive; its shares of the stimulus and sizes in degrees are not meaningful\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("WARNING - Stimulus size 0 x 70 in "), std::string::npos);
}

// The window program's batch takes the groups from "aoi_groups": their sheet
// before "Summary", a file that would take its name renamed; without groups,
// neither.
TEST_F(BatchJobTest, GroupsSheetFollowsTheGroupsSetting) {
    const std::vector<std::string> files{
        write("aoi groups.aois", squares_document(100, {{R"("F1")", 10}, {R"("F2")", 20}, {R"("G")", 5}})),
        write("b.aois", squares_document(100, {{R"("G")", 5}}))};
    set_setting(kAoiGroups.name, json::parse(R"({"Faces": ["F*"]})"));
    process_multiple_aois(files, output(), view);
    json book = read_workbook(output());
    std::vector<std::string> names;
    for (const auto& sheet : book["sheets"]) names.push_back(sheet["name"]);
    // Files in the selection's order, the groups' rows in the same order.
    EXPECT_EQ(names, (std::vector<std::string>{"aoi groups (2)", "b", "AOI Groups", "Summary"}));
    // Of 7000 px: 100 and 400 px, nested.
    EXPECT_EQ(sheet_rows(book, "AOI Groups"),
              json({{"File Name", "Group", "Members", "Sum Area (%)", "Union Coverage (%)", "Overlap (%)"},
                    json::parse(R"(["aoi groups.aois", "Faces", 2, 7.1, 5.7, 1.4])"),
                    json::parse(R"(["b.aois", "Faces", 0, 0, 0, 0])")}));
    // Printed upright, one page wide (an absent width is 1).
    EXPECT_EQ(python_says("import sys, openpyxl; s = openpyxl.load_workbook(sys.argv[1])['AOI Groups']; "
                          "print(s.page_setup.orientation, s.sheet_properties.pageSetUpPr.fitToPage, "
                          "s.page_setup.fitToWidth or 1, s.page_setup.fitToHeight)",
                          output()),
              "portrait True 1 0\n");

    set_setting(kAoiGroups.name, json::object());
    process_multiple_aois(files, output(), view);
    names.clear();
    book = read_workbook(output());
    for (const auto& sheet : book["sheets"]) names.push_back(sheet["name"]);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"aoi groups", "b", "Summary"}));
}

// Lets the files finish in a chosen order: each call waits for its turn before
// it returns, whichever worker runs it.
class FinishOrder {
public:
    FinishOrder(const std::vector<std::string>& files, const std::vector<std::size_t>& order) {
        for (std::size_t turn = 0; turn < order.size(); ++turn) turn_of_[files[order[turn]]] = turn;
    }
    FileAnalyser analyser() {
        return [this](const std::string& path, const AnalysisOptions& options) {
            auto result = process_file(path, options);
            std::unique_lock lock(mutex_);
            const std::size_t mine = turn_of_.at(path);
            cv_.wait(lock, [&] { return turn_ == mine; });
            ++turn_;
            cv_.notify_all();
            return result;
        };
    }

private:
    std::map<std::string, std::size_t> turn_of_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t turn_ = 0;
};

// Whichever file a worker finishes first, the workbook, the table, the summary
// lines and the skipped files follow the selection, so two runs give the same bytes.
TEST_F(BatchJobTest, WorkbookAndTableFollowTheSelectionWhateverTheFinishOrder) {
    const test::EnvironmentVariable epoch("SOURCE_DATE_EPOCH", "1234567890");
    set_setting(kAoiStatistics, true);
    set_setting(kCoverageChecks, true);
    set_setting(kAoiGroups.name, json::parse(R"({"Big": ["B*"]})"));
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        if (i == 5) {
            files.push_back(write("broken5.aois", "{"));
            continue;
        }
        // Each file brings a name of its own, so the statistics' name order shows the file order.
        files.push_back(write(
            "ad0" + std::to_string(i) + ".aois",
            squares_document(100, {{"\"Name" + std::to_string(i) + "\"", 10 + i}, {R"("Big")", 20 + i}})));
    }
    files.push_back(write("broken8.aois", "[]"));

    // The pool takes files in input order, four at a time: within each four any
    // order can be forced.
    const std::vector<std::vector<std::size_t>> orders{
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 0, 7, 6, 5, 4, 8}, {1, 3, 0, 2, 6, 4, 7, 5, 8}};
    std::vector<std::string> workbooks;
    std::vector<std::vector<std::string>> tables;
    std::vector<std::vector<std::string>> summaries;
    for (const auto& order : orders) {
        RecordingView run_view;
        FinishOrder finish(files, order);
        process_multiple_aois(files, output(), run_view, finish.analyser());
        ASSERT_EQ(run_view.calls_starting("error "), std::vector<std::string>{});
        workbooks.push_back(test::read_file(output()));
        std::vector<std::string> table;
        for (const AoiRow& row : run_view.last_rows)
            table.push_back(row.file_name + "|" + aoi_name_text(row.aoi_name) + "|" +
                            number_text(row.surface_area));
        tables.push_back(table);
        summaries.push_back(run_view.calls_starting("summary "));
    }
    for (std::size_t i = 1; i < orders.size(); ++i) {
        EXPECT_TRUE(workbooks[i] == workbooks[0]) << "finish order " << i << " wrote other bytes";
        EXPECT_EQ(tables[i], tables[0]);
        EXPECT_EQ(summaries[i], summaries[0]);
    }
    ASSERT_EQ(tables[0].size(), 14u);
    EXPECT_EQ(tables[0][0], "ad00.aois|Name0|100.0");
    EXPECT_EQ(tables[0][13], "ad07.aois|Big|729.0");
    const json book = read_workbook(output());
    std::vector<std::string> names;
    for (const auto& sheet : book["sheets"]) names.push_back(sheet["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"ad00", "ad01", "ad02", "ad03", "ad04", "ad06", "ad07",
                                               "AOI Groups", "AOI Statistics", "Summary"}));
    const json stats = sheet_rows(book, "AOI Statistics");
    EXPECT_EQ(stats[1][0], "Name0");
    EXPECT_EQ(stats[2][0], "Big");
    EXPECT_EQ(stats[3][0], "Name1");
}

}  // namespace
}  // namespace qo
