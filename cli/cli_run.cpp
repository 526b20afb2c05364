/*
 * Runs one batch from the command line. run_cli parses the options and applies them over the
 * settings file. It expands the inputs and refuses any output that would collide with another
 * output or overwrite something the run reads. Only then does it hand over to Run. Run opens every
 * output and starts worker threads. Each worker claims the next input index from a shared atomic
 * counter, analyses that file into an Outcome and puts it into a bounded reorder buffer. The main
 * thread takes outcomes in input order and writes them, so every output keeps input order whatever
 * the thread count. finish then writes the closing parts and commits each output, unless the
 * shared interrupted flag was set. Order matters throughout: the settings must be applied before
 * Run is built, because its constructor reads them, and open_outputs must come before analyse_all,
 * because the workers test the output pointers it sets.
 */
#include "cli_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "aoi_document.h"
#include "app_log.h"
#include "cli_options.h"
#include "image_export.h"
#include "input_paths.h"
#include "json_report.h"
#include "methods_text.h"
#include "number_text.h"
#include "output_file.h"
#include "progress_bar.h"
#include "reorder_buffer.h"
#include "result_columns.h"
#include "results_workbook.h"
#include "settings_store.h"
#include "version.h"

namespace qo::cli {

namespace fs = std::filesystem;

namespace {

// Everything the writer needs from one file, made by a worker.
struct Outcome {
    // False means the file is skipped; skip_reason then says why, and the text fields below stay
    // empty.
    bool analysed = false;
    std::string skip_reason;
    std::vector<std::string> notes;
    // Kept only when the workbook or the statistics need the rows; otherwise analyse leaves it
    // empty to save memory while outcomes wait in the buffer.
    std::optional<FileResult> result;  // rows for the workbook; the document is dropped
    // Ready-made text for each output, built on the worker so the main thread only has to copy it;
    // empty when that output is off.
    std::string csv, tsv, summary, groups, json, key_frames;
    std::optional<ImageOutcome> picture;
    bool unusable_stimulus_size = false;  // "Media" gives no positive, finite area
    MethodsFile methods;                  // what the methods text counts of the file
};

// Set by the first SIGINT, SIGTERM or SIGHUP. The run then stops analysing
// and commits nothing, so every temporary file is removed on the way out; a
// second signal ends the program at once.
std::atomic<bool> interrupted{false};

// Resets only this signal to its default action, so a repeat of the same signal takes that default
// action instead of calling this handler again.
extern "C" void on_interrupt(int signal_number) {
    interrupted.store(true);
    std::signal(signal_number, SIG_DFL);
}

void handle_interrupts() {
    // A signal handler may only touch lock-free atomics, so the build fails if this flag is not
    // one.
    static_assert(std::atomic<bool>::is_always_lock_free);
    // A closed standard output is a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Each of the three signals runs on_interrupt; SIGPIPE, ignored just above, makes a write to a
    // closed pipe fail with an error instead.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, on_interrupt);
    // Hands the same flag to stop_waiting_when; this runs before any output is opened, so the
    // handlers are in place for the whole run.
    stop_waiting_when(&interrupted);
}

// Used as Qt's message handler: only critical and fatal messages reach standard error, and debug,
// info and warning notes are dropped.
void drop_qt_notes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::cerr << kProgramName << ": " << message.toStdString() << "\n";
}

// A --groups or --conditions file, as its setting stores it: anything that is
// not a readable object of the right shape is a usage error.
SettingValue patterns_file_setting(const std::string& option, const std::string& path, std::string_view key,
                                   std::optional<AoiGroups> (*parse)(const nlohmann::ordered_json&,
                                                                     std::string&)) {
    // Every error from here starts like "--groups g.json: ", naming the option and the path as
    // given.
    const std::string prefix = option + " " + path + ": ";
    std::error_code ec;
    // The error_code overloads never throw; an existing path that is not a regular file gets a
    // different message from a missing one.
    if (!fs::is_regular_file(path, ec))
        throw UsageError(prefix + (fs::exists(path, ec) ? "not a regular file" : "no such file"));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open or read becomes a usage error carrying the system's reason from errno.
    if (!in || in.bad()) throw UsageError(prefix + "cannot read it: " + std::strerror(errno));
    nlohmann::ordered_json value;
    try {
        // Read as config.json is, so a name given twice is refused as it is there.
        value = parse_settings_json(text.str());
    } catch (const std::runtime_error& e) {
        // parse_settings_json reports bad JSON as std::runtime_error; it becomes a usage error
        // that keeps the parser's own text in brackets.
        throw UsageError(prefix + "not JSON (" + e.what() + ")");
    }
    std::string error;
    // Groups and conditions both parse into AoiGroups; on failure the parser fills error and
    // returns nothing.
    const std::optional<AoiGroups> named = parse(value, error);
    if (!named) {
        // The parser's message starts with the setting's name and a colon; that lead is removed
        // because the prefix already names the option and file.
        const std::string key_prefix = std::string(key) + ": ";
        if (error.starts_with(key_prefix)) error.erase(0, key_prefix.size());
        throw UsageError(prefix + error);
    }
    // What gets stored is the parsed value, written back out by aoi_groups_json, rather than the
    // file's raw JSON.
    return aoi_groups_json(*named);
}

// Settings from config.json (or --config), then the options. A file that cannot
// be read is a usage error: a run must not quietly fall back to other figures.
void apply_settings(const CliOptions& options) {
    // Catches errors that load_config logs on this thread; the first one becomes the usage error.
    ThreadLogCapture capture;
    // Without --config, kConfigFileName is read relative to the current directory.
    load_config(options.config_path ? fs::path(*options.config_path) : fs::path(kConfigFileName));
    if (!capture.errors.empty()) throw UsageError(capture.errors.front());
    // Each option is set after the file is loaded, so the command line overrides config.json for
    // that setting only.
    if (options.decimal_places) set_setting(kDecimalPlaces, *options.decimal_places);
    if (options.sheet_name_max_length) set_setting(kSheetNameMaxLength, *options.sheet_name_max_length);
    if (options.coverage_checks) set_setting(kCoverageChecks, true);
    // --stats-csv needs the statistics, so it switches their setting on.
    if (!options.stats_csv.empty()) set_setting(kAoiStatistics, true);
    if (options.key_frames) set_setting(kKeyFrames, *options.key_frames);
    // Runs after --key-frames, so "--key-frames first --key-frames-csv k.csv" still ends with
    // "all".
    if (!options.key_frames_csv.empty()) set_setting(kKeyFrames, std::string("all"));
    if (options.groups_path)
        set_setting(kAoiGroups.name, patterns_file_setting("--groups", *options.groups_path, kAoiGroups.name,
                                                           parse_aoi_groups));
    if (options.conditions_path)
        set_setting(kConditions.name, patterns_file_setting("--conditions", *options.conditions_path,
                                                            kConditions.name, parse_aoi_conditions));
    // The allowed values are listed in CliOptions; the setting store is left to check them.
    if (options.name_matching) set_setting(kAoiNameMatching, *options.name_matching);
    if (options.screen_px) {
        set_setting(kScreenWidthPx, options.screen_px->first);
        set_setting(kScreenHeightPx, options.screen_px->second);
    }
    if (options.screen_mm) {
        set_setting(kScreenWidthMm, options.screen_mm->first);
        set_setting(kScreenHeightMm, options.screen_mm->second);
    }
    if (options.distance_mm) set_setting(kViewingDistanceMm, *options.distance_mm);
    if (options.placement) set_setting(kStimulusPlacement, *options.placement);
    // Asked for on the command line, sizes in degrees must not drop out quietly.
    if (options.screen_px || options.screen_mm || options.distance_mm || options.placement) {
        // Checks the merged settings, so --screen-px together with config.json values for
        // millimetres and distance passes.
        const ViewingGeometryGaps gaps = viewing_geometry_gaps(settings_in_effect());
        if (!gaps.complete())
            throw UsageError("viewing geometry incomplete: " + gaps.text() +
                             " (sizes in degrees need --screen-px, --screen-mm and --distance-mm, or their "
                             "settings in config.json)");
    }
}

// Every file the run writes, with its option name.
std::vector<std::pair<std::string, std::string>> written_paths(const CliOptions& options) {
    // Returns pairs of option name and path, in the order of file_outputs, with --log last.
    std::vector<std::pair<std::string, std::string>> out;
    auto files = options.file_outputs();
    files.emplace_back("--log", &options.log_path);
    for (const auto& [name, path] : files) {
        // Empty means not asked for; "-" is standard output, which cannot clash on disk, so
        // neither is checked.
        if (!path->empty() && *path != kStandardStream) out.emplace_back(name, *path);
    }
    return out;
}

// Two outputs on one file, or an output (a picture too) over an input or a
// stimulus image, would lose data; a folder, socket or block device cannot take one.
void check_outputs(const CliOptions& options, const InputFiles& inputs) {
    // Maps each resolved output path to the first option that claimed it, to catch a second option
    // naming the same file.
    std::map<std::string, std::string> seen;  // resolved path -> option
    // The picture folder may be missing or an existing folder; any other kind of file at that path
    // is refused at once.
    if (const DestinationKind kind = destination_kind(options.export_images);
        !options.export_images.empty() && kind != DestinationKind::absent && kind != DestinationKind::folder)
        throw UsageError("--export-images " + options.export_images + ": it is " +
                         destination_kind_name(kind) + ", not a folder");
    // The other files the run reads: writing one would lose the user's settings, groups or list.
    std::map<FileIdentity, const char*> read_files;  // what each one is
    // Only files that exist get an identity; a missing settings or groups file cannot be
    // overwritten and is not recorded.
    const auto note_read = [&read_files](const std::string& path, const char* what) {
        if (FileIdentity identity; file_identity(path, identity)) read_files.emplace(identity, what);
    };
    // The default settings file is noted even when --config is not given.
    note_read(options.config_path.value_or(kConfigFileName), "the settings file");
    if (options.groups_path) note_read(*options.groups_path, "the groups file");
    if (options.conditions_path) note_read(*options.conditions_path, "the conditions file");
    // The identities of @LIST files come from expand_inputs.
    for (const FileIdentity& list : inputs.lists) read_files.emplace(list, "the list file");
    auto targets = written_paths(options);
    if (!options.export_images.empty()) {
        // Each picture the run would write becomes a target of its own under --export-images.
        for (std::string& picture : picture_paths(options.export_images, options.image_format, inputs.paths))
            targets.emplace_back("--export-images", std::move(picture));
    }
    // Only a file that is there, and that the preview could show, can be a
    // stimulus image: an earlier CSV, workbook or log never makes the run read
    // every input twice.
    std::vector<fs::path> existing;
    // Runs parallel to existing: existing[k] is the path of targets[existing_target[k]], which
    // lets a hit be reported with its option name.
    std::vector<std::size_t> existing_target;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (destination_kind(targets[i].second) == DestinationKind::regular_file &&
            QImageReader(QFile::decodeName(targets[i].second.c_str())).canRead()) {
            existing.emplace_back(targets[i].second);
            existing_target.push_back(i);
        }
    }
    for (const auto& [name, path] : targets) {
        check_output_destination(name, path);
        // A terminal, /dev/null or the shell's own descriptors take several
        // outputs side by side (--csv /dev/stdout --log /dev/stderr); a file
        // or a pipe would get two outputs mixed.
        const bool shared = is_pass_through(path) && destination_kind(path) != DestinationKind::named_pipe;
        std::error_code ec;
        // weakly_canonical resolves the part of the path that exists; if that fails, the raw path
        // is the key. For example, "out.csv" and "./out.csv" give one key, so "--csv out.csv --tsv
        // ./out.csv" is refused.
        const fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(path)), ec);
        const std::string key = ec ? path : resolved.string();
        if (const auto it = seen.find(key); it != seen.end() && !shared)
            throw UsageError(it->second + " and " + name + " name the same file " + path);
        // Shared destinations are never recorded, so any number of options can name the terminal
        // or /dev/null.
        if (!shared) seen.emplace(key, name);
        FileIdentity identity;
        // A path with no identity does not exist yet, so it cannot be an input or a file the run
        // reads.
        if (!file_identity(path, identity)) continue;
        if (inputs.identities.count(identity) != 0)
            throw UsageError(name + std::string(" would overwrite the input ") + path);
        if (const auto read = read_files.find(identity); read != read_files.end())
            throw UsageError(name + " would overwrite " + read->second + " " + path);
    }
    // Last, as it reads every input: a run whose outputs are all new pays nothing.
    if (const auto hit = stimulus_among(inputs.paths, existing, options.jobs)) {
        const auto& [name, path] = targets[existing_target[*hit]];
        throw UsageError(name + " would overwrite the stimulus image " + path);
    }
}

class Run {
public:
    // Fields are built in declaration order, and each initialiser here uses the ones before it:
    // settings_, then analysis_, then groups_ and columns_. Reordering those fields would break
    // that chain. The settings must already be applied when this runs.
    Run(const CliOptions& options, InputFiles inputs)
        : options_(options),
          inputs_(std::move(inputs.paths)),
          settings_(settings_in_effect()),
          analysis_(analysis_options_setting(settings_)),
          groups_(analysis_.groups && !analysis_.groups->groups.empty() ? &analysis_.groups->groups
                                                                        : nullptr),
          columns_(output_columns(analysis_.coverage_checks, viewing_geometry_is_set(analysis_.viewing),
                                  analysis_.accuracy_check(), analysis_.all_key_frames)),
          methods_sheet_(setting(kMethodsSheet)),
          statistics_(analysis_.name_matching, analysis_.conditions.get()) {
        // Records the analysis options and decimal places for the methods text, before any file is
        // added.
        facts_.take_options(analysis_, setting(kDecimalPlaces));
    }

    // Opens every output; throws OutputError or WorkbookError.
    void open_outputs() {
        const SettingsInEffect& settings = settings_;
        // Each table output gets its header at open, so a run with no analysed files still writes
        // a header-only file.
        if (!options_.csv.empty()) {
            csv_ = std::make_unique<OutputFile>(options_.csv);
            csv_->write(aoi_header_line(columns_, ','));
        }
        if (!options_.tsv.empty()) {
            tsv_ = std::make_unique<OutputFile>(options_.tsv);
            tsv_->write(aoi_header_line(columns_, '\t'));
        }
        if (!options_.summary_csv.empty()) {
            summary_ = std::make_unique<OutputFile>(options_.summary_csv);
            summary_->write(summary_header_line(columns_));
        }
        // Statistics, conditions, comparison and methods get no header here: their whole text is
        // written in finish.
        if (!options_.stats_csv.empty()) stats_ = std::make_unique<OutputFile>(options_.stats_csv);
        if (!options_.conditions_csv.empty())
            conditions_csv_ = std::make_unique<OutputFile>(options_.conditions_csv);
        if (!options_.comparison_csv.empty())
            comparison_csv_ = std::make_unique<OutputFile>(options_.comparison_csv);
        if (!options_.groups_csv.empty()) {
            groups_csv_ = std::make_unique<OutputFile>(options_.groups_csv);
            groups_csv_->write(group_header_line(columns_));
        }
        if (!options_.methods.empty()) methods_ = std::make_unique<OutputFile>(options_.methods);
        if (!options_.key_frames_csv.empty()) {
            key_frames_csv_ = std::make_unique<OutputFile>(options_.key_frames_csv);
            key_frames_csv_->write(key_frame_header_line(columns_));
        }
        if (!options_.json.empty()) {
            json_ = std::make_unique<OutputFile>(options_.json);
            // The JSON is written in three parts: this head, one entry per analysed file with
            // commas added in write, and the tail from finish.
            json_->write(json_report_head(settings.values));
        }
        if (!options_.xlsx.empty()) {
            fs::path path = options_.xlsx;
            // A workbook for a pipe or device is first built at a staging path; close_workbook
            // sends it on once it is closed.
            if (is_pass_through(options_.xlsx)) {
                workbook_through_ = std::make_unique<StagedPassThrough>(options_.xlsx);
                path = workbook_through_->staging_path();
            }
            workbook_ = std::make_unique<ResultsWorkbook>(path);
            workbook_->set_check_threads(options_.jobs);
            // Optional sheets are reserved before any file sheet is added; close_workbook fills
            // each one after the last file.
            if (analysis_.aoi_statistics) workbook_->reserve_statistics_sheet();
            if (analysis_.conditions) workbook_->reserve_conditions_sheet();
            if (groups_) workbook_->reserve_groups_sheet();
            if (methods_sheet_) workbook_->reserve_methods_sheet();
            if (analysis_.all_key_frames) workbook_->reserve_key_frames_sheet();
        }
        if (!options_.export_images.empty()) {
            // Pictures need fonts; the offscreen platform needs no display. Qt's
            // own notes (a missing runtime folder) are no concern of the user's.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // Installed before the QGuiApplication is made, so its start-up notes already pass
            // through the filter.
            qInstallMessageHandler(drop_qt_notes);
            // Static, because QGuiApplication keeps argc and argv by reference and they must stay
            // valid as long as it exists.
            static int qt_argc = 1;
            static char qt_name[] = "quorrel-ostrelle-batch";
            static char* qt_argv[] = {qt_name, nullptr};
            app_ = std::make_unique<QGuiApplication>(qt_argc, qt_argv);
            // The exporter takes the input list; analyse later passes each file's index with its
            // document.
            pictures_ = std::make_unique<ImageExporter>(options_.export_images, options_.image_format,
                                                        options_.arrange_labels, inputs_);
        }
        // Last, so that a refused picture path leaves no new log file behind.
        if (!options_.log_path.empty()) open_log_output();
        // Once the log is open, so that the settings' warnings reach it.
        stamp_ = run_stamp_now(std::string(kProgramName) + " " + QO_VERSION_FULL, settings);
        facts_.run_time = stamp_.started;
        for (const std::string& warning : stamp_.warnings)
            std::cerr << kProgramName << ": " << log_escaped(warning) << "\n";
    }

    void analyse_all() {
        // A drawn bar only when not quiet and standard error is a terminal.
        const bool bar = !options_.quiet && ::isatty(STDERR_FILENO);
        progress_ = std::make_unique<ProgressBar>(inputs_.size(), bar);
        start_ = std::chrono::steady_clock::now();
        // Window size is max(64, 8 × jobs): 64 for up to 8 jobs, 128 for 16. This bounds how far
        // the workers can get ahead of the writer.
        buffer_ = std::make_unique<ReorderBuffer<Outcome>>(std::max<std::size_t>(64, 8 * options_.jobs),
                                                           inputs_.size());
        // Never more threads than files; with no inputs no thread starts and the loop below does
        // nothing.
        const std::size_t workers = std::min<std::size_t>(options_.jobs, inputs_.size());
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
        for (std::size_t index = 0; index < inputs_.size(); ++index) {
            // take returns the outcome for exactly this index, so writes happen in input order
            // even when workers finish out of order.
            write(index, buffer_->take(index));
            progress_->advance(index + 1);
        }
        // The workers stop once the counter passes the last index, and by then every index has
        // been taken, so the joins do not wait long.
        for (auto& thread : threads) thread.join();
    }

    // Closes every output; returns the exit status.
    int finish() {
        // Ends the bar before any further message is printed.
        progress_->finish();
        if (interrupted.load()) {
            // Nothing is committed: the temporary files go with their outputs.
            progress_->message("interrupted: no output written");
            return kInterrupted;
        }
        // Decides whether the statistics and conditions tables carry the degree columns.
        const bool degrees = viewing_geometry_is_set(analysis_.viewing);
        const bool group_statistics = analysis_.aoi_statistics && groups_;
        if (analysis_.aoi_statistics) {
            // Name variants are read only with statistics on; each is both logged and shown.
            name_variants_ = statistics_.name_variants();
            for (const NameVariants& variants : name_variants_) {
                const std::string line = name_variants_warning(variants);
                log_warning(line);
                progress_->message(line);
            }
        }
        if (analysis_.conditions) {
            // The conditions are finished before either conditions CSV is written, because both
            // use conditions_.
            conditions_ = statistics_.finish_conditions(setting(kDecimalPlaces));
            if (conditions_.files_without_condition > 0)
                log_info(conditions_without_files_text(conditions_.files_without_condition));
        }
        if (conditions_csv_) conditions_csv_->write(conditions_csv(conditions_, degrees));
        if (comparison_csv_) comparison_csv_->write(comparison_csv(conditions_));
        // Statistics and group statistics are built once here, after every file has been added in
        // write.
        if (analysis_.aoi_statistics) statistics_rows_ = statistics_.finish(setting(kDecimalPlaces));
        if (group_statistics)
            group_statistics_rows_ = statistics_.finish_groups(*groups_, setting(kDecimalPlaces));
        if (stats_) stats_->write(statistics_csv(statistics_rows_, degrees));
        // Built even without --methods, because the JSON tail embeds the same text.
        const std::string methods = methods_markdown(facts_);
        if (methods_) methods_->write(methods);
        // Null pointers leave out the statistics, group and conditions sections that are off.
        if (json_)
            json_->write(json_report_tail(skipped_, counts_,
                                          analysis_.aoi_statistics ? &statistics_rows_ : nullptr, degrees,
                                          group_statistics ? &group_statistics_rows_ : nullptr, methods,
                                          analysis_.conditions ? &conditions_ : nullptr));
        // An interrupt can still come while an output waits for a pipe's reader:
        // the outputs after it are then left as they were.
        for (OutputFile* output :
             {csv_.get(), tsv_.get(), summary_.get(), groups_csv_.get(), key_frames_csv_.get(), stats_.get(),
              methods_.get(), conditions_csv_.get(), comparison_csv_.get(), json_.get()}) {
            // Each output commits on its own; a failure is counted and the rest still commit. An
            // interrupt stops the commits that have not yet run.
            if (!output || interrupted.load()) continue;
            try {
                output->commit();
            } catch (const OutputError& e) {
                output_failed(e.what());
            }
        }
        // The workbook closes after the text outputs and before the log.
        if (workbook_ && !interrupted.load()) close_workbook();
        if (log_through_ && !interrupted.load()) {
            try {
                log_through_->close();
            } catch (const OutputError& e) {
                output_failed(e.what());
            }
        }
        // Reached when a signal came during the commits above; the outputs that were committed
        // before it stay.
        if (interrupted.load()) {
            progress_->message("interrupted: no further output written");
            return kInterrupted;
        }

        // Later checks win: output failures over skips over a clean run. Two skipped files plus
        // one failed picture give kOutputFailed.
        int status = kAllAnalysed;
        if (counts_.skipped > 0 || counts_.without_picture > 0) status = kSomeSkipped;
        if (output_failures_ > 0) status = kOutputFailed;
        if (!options_.quiet) progress_->message(closing_line());
        return status;
    }

private:
    // The log is an output too: refuse to run rather than log nowhere.
    void open_log_output() {
        // Terminals and the shell's descriptors go through LogPassThrough; everything else must be
        // a regular file.
        if (is_pass_through(options_.log_path)) {
            log_through_ = std::make_unique<LogPassThrough>(options_.log_path);
            return;
        }
        // Non-blocking, so a pipe put there meanwhile cannot hold the run up.
        const int fd =
            ::open(options_.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) throw OutputError("cannot write " + options_.log_path + ": " + std::strerror(errno));
        struct stat info {};
        // The descriptor only tests what the path is. It is closed at once, and open_log opens the
        // path again by name.
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular) throw OutputError("cannot write " + options_.log_path + ": not a regular file");
        open_log(options_.log_path);
    }

    void work() {
        for (;;) {
            // Each index is claimed by exactly one worker; a worker stops once the claimed index
            // is past the end.
            const std::size_t index = next_.fetch_add(1);
            if (index >= inputs_.size()) return;
            // Never further ahead of the writer than the window: memory stays flat.
            buffer_->wait_for_room(index);
            // The analysis runs outside any lock; only put hands the result to the main thread.
            buffer_->put(index, analyse(index));
        }
    }

    Outcome analyse(std::size_t index) const {
        Outcome outcome;
        const std::string& path = inputs_[index];
        // After an interrupt the remaining files are left unread; write discards their empty
        // outcomes.
        if (interrupted.load()) return outcome;
        try {
            std::optional<FileResult> result;
            {
                // Errors logged on this thread during process_file are caught here instead of
                // going to the log. On failure the last one becomes the skip reason, or "Skipped
                // file: path" when none was logged.
                ThreadLogCapture capture;
                result = process_file(path, analysis_);
                if (!result) {
                    outcome.skip_reason =
                        capture.errors.empty() ? "Skipped file: " + path : capture.errors.back();
                    return outcome;
                }
                // On success the captured errors become notes, which write shows in input order.
                outcome.notes = std::move(capture.errors);
            }
            if (!result->media_size_warning.empty()) {
                outcome.notes.push_back(result->media_size_warning);
                // Counted for the closing line; the file is still analysed.
                outcome.unusable_stimulus_size = true;
            }
            if (!result->key_frames_warning.empty()) outcome.notes.push_back(result->key_frames_warning);
            if (!result->accuracy_warning.empty()) outcome.notes.push_back(result->accuracy_warning);
            outcome.analysed = true;
            outcome.methods = methods_file(*result);
            const AnalysedFile file{path, *result};
            if (csv_) outcome.csv = aoi_row_lines(file, columns_, ',');
            if (tsv_) outcome.tsv = aoi_row_lines(file, columns_, '\t');
            if (summary_) outcome.summary = summary_row_line(file, columns_);
            if (groups_csv_ && groups_) outcome.groups = group_row_lines(file, columns_, *groups_);
            if (key_frames_csv_) outcome.key_frames = key_frame_row_lines(file, columns_);
            // The picture needs the document, so it is drawn before the document is dropped.
            if (pictures_) outcome.picture = pictures_->export_picture(index, *result->document);
            // Comes after the picture, because the JSON facts include the picture's outcome and
            // the notes.
            if (json_) outcome.json = json_file_entry(file, columns_, facts(path, *result, outcome), groups_);
            // The document is released here, since outcomes may wait in the buffer while earlier
            // files are still being analysed.
            result->document.reset();
            if (workbook_ || analysis_.sizes_kept()) outcome.result = std::move(result);
        } catch (const std::exception& e) {
            // Any exception discards the whole partial outcome, so no rows from a failed file
            // reach any output.
            outcome = Outcome{};
            outcome.skip_reason = "Invalid AOI file: " + path + " (" + e.what() + ")";
        } catch (...) {
            outcome = Outcome{};
            outcome.skip_reason = "Invalid AOI file: " + path + " (unexpected failure)";
        }
        return outcome;
    }

    // Reads the file again to hash it; a media size with no value is reported as 0.
    static FileFacts facts(const std::string& path, const FileResult& result, const Outcome& outcome) {
        FileFacts facts;
        facts.sha256 = file_sha256(path);
        facts.media_width = result.document->media_width.value.value_or(0);
        facts.media_height = result.document->media_height.value.value_or(0);
        facts.picture = outcome.picture;
        facts.notes = outcome.notes;
        return facts;
    }

    // On the main thread, in input order.
    void write(std::size_t index, Outcome outcome) {
        // Once interrupted, nothing more is counted or written, even for outcomes already
        // finished.
        if (interrupted.load()) return;
        // Counts every file taken, analysed or not, for the closing line's "of" total.
        ++counts_.files;
        const std::string& path = inputs_[index];
        if (!outcome.analysed) {
            ++counts_.skipped;
            facts_.add_skipped(outcome.skip_reason);
            progress_->message("skipped: " + outcome.skip_reason);
            // The skipped list is kept only for the JSON tail.
            if (json_) skipped_.push_back({path, outcome.skip_reason});
            return;
        }
        ++counts_.analysed;
        facts_.add_analysed(outcome.methods);
        if (outcome.unusable_stimulus_size) ++counts_.unusable_stimulus_size;
        for (const auto& note : outcome.notes) progress_->message(note);
        if (csv_) csv_->write(outcome.csv);
        if (tsv_) tsv_->write(outcome.tsv);
        if (summary_) summary_->write(outcome.summary);
        if (groups_csv_) groups_csv_->write(outcome.groups);
        if (key_frames_csv_) key_frames_csv_->write(outcome.key_frames);
        if (json_) {
            // counts_.analysed already includes this file, so a comma goes before every entry but
            // the first.
            if (counts_.analysed > 1) json_->write(",");
            json_->write(outcome.json);
        }
        if (outcome.picture) record_picture(path, *outcome.picture);
        // Statistics are fed in input order on this thread, so the builder needs no locking.
        if (analysis_.sizes_kept() && outcome.result) statistics_.add(*outcome.result);
        if (workbook_ && outcome.result) add_to_workbook(std::move(*outcome.result));
    }

    void record_picture(const std::string& path, const ImageOutcome& picture) {
        // written needs nothing. no_image counts as a file without a picture, which makes the exit
        // status kSomeSkipped. failed counts as an output failure.
        switch (picture.kind) {
            case ImageOutcome::Kind::written:
                return;
            case ImageOutcome::Kind::no_image:
                ++counts_.without_picture;
                progress_->message("no picture for " + path + ": " + picture.reason);
                return;
            case ImageOutcome::Kind::failed:
                output_failed(picture.reason + " (" + picture.path + ")");
                return;
        }
    }

    // As the window program's batch: one sheet per result with rows, in order.
    void add_to_workbook(FileResult result) {
        // After the first workbook failure the remaining files are no longer added; the failure
        // has already been counted once.
        if (workbook_failed_) return;
        try {
            const FileCoverage* figures = result.coverage ? &*result.coverage : nullptr;
            workbook_->add_file_sheet(result.file_name, result.aoi_data, figures,
                                      analysis_.all_key_frames ? &result.aoi_key_frames : nullptr);
            // key_frame_rows_, group_figures_ and summary_rows_ each grow by one per added file,
            // so index i of each is the same file; close_workbook pairs them by that index.
            if (analysis_.all_key_frames) key_frame_rows_.push_back(std::move(result.key_frames));
            summary_rows_.push_back(std::move(result.summary));
            if (groups_) group_figures_.push_back(std::move(result.groups));
            if (analysis_.coverage_checks) {
                // The Summary sheet needs the file's figures only, not its AOIs'.
                if (result.coverage) result.coverage->aois.clear();
                // Only with coverage checks; otherwise the coverage list passed to the Summary
                // sheet stays empty.
                summary_coverage_.push_back(std::move(result.coverage));
            }
        } catch (const std::exception& e) {
            workbook_failed(e.what());
        }
    }

    // Fills the reserved sheets from what write gathered, then the Summary sheet and the run
    // stamp, then closes the workbook. For a pipe or device it sends the staged file after
    // closing.
    void close_workbook() {
        if (!workbook_failed_) {
            try {
                std::vector<const FileCoverage*> coverage;  // empty without coverage checks
                for (const auto& figures : summary_coverage_)
                    coverage.push_back(figures ? &*figures : nullptr);
                if (analysis_.all_key_frames) {
                    std::vector<FileKeyFrames> files;
                    files.reserve(key_frame_rows_.size());
                    for (std::size_t i = 0; i < key_frame_rows_.size(); ++i)
                        files.push_back({summary_rows_[i].image, &key_frame_rows_[i]});
                    workbook_->add_key_frames_sheet(files, viewing_geometry_is_set(analysis_.viewing));
                }
                if (groups_) {
                    std::vector<FileGroupFigures> files;
                    files.reserve(group_figures_.size());
                    for (std::size_t i = 0; i < group_figures_.size(); ++i)
                        files.push_back({summary_rows_[i].image, &group_figures_[i]});
                    workbook_->add_groups_sheet(*groups_, files);
                }
                if (analysis_.aoi_statistics)
                    workbook_->add_statistics_sheet(statistics_rows_,
                                                    viewing_geometry_is_set(analysis_.viewing),
                                                    group_statistics_rows_, name_variants_);
                // A conditions sheet is added only when there are at least two conditions to
                // compare.
                if (conditions_.conditions.size() >= 2)
                    workbook_->add_conditions_sheet(conditions_, viewing_geometry_is_set(analysis_.viewing));
                if (methods_sheet_) workbook_->add_methods_sheet(methods_paragraphs(facts_), stamp_.settings);
                workbook_->add_summary_sheet(summary_rows_, coverage);
                // The stamp's counts are set only now, when every file has been written.
                stamp_.files_read = static_cast<std::int64_t>(counts_.analysed);
                stamp_.files_skipped = static_cast<std::int64_t>(counts_.skipped);
                workbook_->set_run_stamp(stamp_);
                workbook_->close();
                if (workbook_through_) workbook_through_->send();
                log_info("Excel file saved successfully: " + options_.xlsx);
            } catch (const std::exception& e) {
                workbook_failed(e.what());
            }
        }
        // The workbook is released whether or not it was saved.
        workbook_.reset();
    }

    // Marks the workbook as failed, logs the error and counts one output failure.
    void workbook_failed(const std::string& error) {
        workbook_failed_ = true;
        const std::string text = "Failed to save Excel file: " + error;
        log_error(text);
        output_failed(text);
    }

    void output_failed(const std::string& text) {
        ++output_failures_;
        progress_->message(text);
    }

    // Produces a line such as "10 of 12 files analysed, 2 skipped (3.4 s)"; the picture,
    // stimulus-size and failure parts are added only when they apply.
    std::string closing_line() const {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::string line = std::to_string(counts_.analysed) + " of " + std::to_string(counts_.files) +
                           " files analysed, " + std::to_string(counts_.skipped) + " skipped";
        if (pictures_) line += ", " + std::to_string(counts_.without_picture) + " without a picture";
        if (counts_.unusable_stimulus_size > 0)
            line += ", " + std::to_string(counts_.unusable_stimulus_size) + " with an unusable stimulus size";
        if (output_failures_ > 0) line += ", " + std::to_string(output_failures_) + " output failures";
        char time_text[32];
        // The text is bounded by the buffer: snprintf cuts it short rather than overrun.
        std::snprintf(time_text, sizeof time_text, " (%.1f s)", seconds);
        return line + time_text;
    }

    // A reference: the CliOptions held by run_cli's parsed result outlives the Run.
    const CliOptions& options_;
    std::vector<std::string> inputs_;
    SettingsInEffect settings_;  // read once: the options, the stamp and the JSON all take it
    AnalysisOptions analysis_;   // fixed at the start, as the window program's batch does
    const AoiGroups* groups_;    // the run's groups; null without any
    ColumnSet columns_;
    RunStamp stamp_;

    const bool methods_sheet_;  // "methods_sheet"
    MethodsFacts facts_;        // gathered in input order, for the methods text
    // Null for outputs not asked for. The workers read these pointers, so they are set only in
    // open_outputs, before any worker starts.
    std::unique_ptr<OutputFile> csv_, tsv_, summary_, groups_csv_, key_frames_csv_, stats_, methods_,
        conditions_csv_, comparison_csv_, json_;
    std::unique_ptr<StagedPassThrough> workbook_through_;  // a workbook for a pipe or device
    std::unique_ptr<ResultsWorkbook> workbook_;
    std::unique_ptr<LogPassThrough> log_through_;
    bool workbook_failed_ = false;
    std::vector<SummaryRow> summary_rows_;
    AoiStatisticsBuilder statistics_;  // fed only with "aoi_statistics" or conditions on
    std::vector<NameStatistics> statistics_rows_;
    std::vector<NameVariants> name_variants_;              // with statistics
    ConditionComparison conditions_;                       // with conditions
    std::vector<GroupStatistics> group_statistics_rows_;   // with statistics and groups
    // Index i is the workbook's i-th file, as in summary_rows_.
    std::deque<std::vector<GroupFigures>> group_figures_;  // per workbook file, with groups
    // One per workbook file, and only with coverage checks; each file's AOI figures are cleared,
    // keeping the file's own figures.
    std::deque<std::optional<FileCoverage>> summary_coverage_;
    std::deque<std::vector<KeyFrameRow>> key_frame_rows_;  // per workbook file, with every key frame
    // Declared before pictures_, so the exporter is destroyed before the application it draws
    // with.
    std::unique_ptr<QGuiApplication> app_;
    std::unique_ptr<ImageExporter> pictures_;

    std::unique_ptr<ProgressBar> progress_;
    std::chrono::steady_clock::time_point start_;
    RunCounts counts_;
    std::vector<SkippedFile> skipped_;
    // Any count above zero makes the exit status kOutputFailed.
    int output_failures_ = 0;

    std::unique_ptr<ReorderBuffer<Outcome>> buffer_;
    // The next input index to claim, shared by all workers.
    std::atomic<std::size_t> next_{0};
};

}  // namespace

int run_cli(int argc, char** argv) {
    const ParsedCommandLine parsed = parse_command_line(argc, argv);
    // --help, --version and parse errors end the run here with their status.
    if (!parsed.options) return parsed.exit_status;
    const CliOptions& options = *parsed.options;

    // Log lines go only where --log says; problems are reported on standard error.
    discard_log();
    InputFiles inputs;
    try {
        apply_settings(options);
        // std::cin is passed in for inputs read from standard input.
        inputs = expand_inputs(options.inputs, std::cin);
        check_outputs(options, inputs);
    } catch (const UsageError& e) {
        return report_usage_error(log_escaped(e.what()));
    }

    // Installed only after every check has passed, and before any output or temporary file exists.
    handle_interrupts();
    Run run(options, std::move(inputs));
    try {
        run.open_outputs();
    } catch (const UsageError& e) {
        return report_usage_error(log_escaped(e.what()));
    } catch (const std::exception& e) {
        std::cerr << kProgramName << ": " << log_escaped(e.what()) << "\n";
        return kOutputFailed;
    }
    run.analyse_all();
    return run.finish();
}

}  // namespace qo::cli
