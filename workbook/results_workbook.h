#pragma once
// The .xlsx workbook every successful batch writes: one sheet per result with
// rows, then "Summary". Written to a temporary file beside the target and
// renamed over it only when complete.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "aoi_analysis.h"
#include "aoi_conditions.h"
#include "aoi_statistics.h"
#include "settings_store.h"
#include "sheet_names.h"

namespace qo {

// Any failure; what() is the description shown as "Failed to save Excel file: {error}".
// After a failure the workbook is abandoned: later calls throw too, and nothing
// is written to the output path.
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rows a sheet holds in the format, the header row included.
inline constexpr std::uint32_t kSheetRows = 1048576;

// What a workbook records about the batch that wrote it, in its document
// properties; no sheet or cell shows it.
struct RunStamp {
    std::string program;    // "Quorrel - Ostrelle 2.2": the author
    std::time_t started{};  // the batch's start (or SOURCE_DATE_EPOCH): the creation time
    // Each setting's value in effect at the batch's start, by key, of its own
    // kind: number, text (cut to what a property holds) or yes/no; any other
    // JSON value as its one-line text.
    std::vector<std::pair<std::string, SettingValue>> settings;
    std::int64_t files_read = 0;     // "files_read": files that gave a result
    std::int64_t files_skipped = 0;  // "files_skipped"
    // What could not be taken as it stood (a setting not usable, a
    // SOURCE_DATE_EPOCH that is no time), each logged as a WARNING line when the
    // stamp was taken; no property shows them.
    std::vector<std::string> warnings;
};

// The stamp of a batch starting now: `program` as the author, run_time_now()
// as the time and each row's value in `settings`; the file counts are the
// caller's to fill in. Taken once per batch, so each warning is logged once.
RunStamp run_stamp_now(std::string program, const SettingsInEffect& settings);

// One analysed file's figures for the "AOI Groups" sheet: views into what the
// caller keeps, one GroupFigures per group.
struct FileGroupFigures {
    std::string_view file_name;
    const std::vector<GroupFigures>* figures = nullptr;
};

// One analysed file's key frames for the "Key Frames" sheet: views into what
// the caller keeps.
struct FileKeyFrames {
    std::string_view file_name;
    const std::vector<KeyFrameRow>* rows = nullptr;
};

class ResultsWorkbook {
public:
    // `sheet_rows` below kSheetRows only to test the cut without a million rows.
    explicit ResultsWorkbook(std::filesystem::path output_path, std::uint32_t sheet_rows = kSheetRows);
    ~ResultsWorkbook();  // abandons an unclosed workbook and removes its temporary file
    ResultsWorkbook(const ResultsWorkbook&) = delete;
    ResultsWorkbook& operator=(const ResultsWorkbook&) = delete;

    // Adds a per-file sheet; skipped when `rows` is empty. Reads the sheet-name
    // length setting now. Rows beyond what a sheet holds are left out with one
    // ERROR log line; the workbook is written as usual. With `coverage` (one
    // entry per row) the sheet also has "Region Area (px)" and "Geometry"; with
    // sizes in degrees in the rows, "Width (°)", "Height (°)" and "Solid Angle (deg²)";
    // with the accuracy check in the rows, "Gap (°)" and "Accuracy Check".
    // With `key_frames` (one per row) also "Key Frames", "Min Area (%)" and "Max Area (%)".
    void add_file_sheet(const std::string& file_name, const std::vector<AoiRow>& rows,
                        const FileCoverage* coverage = nullptr,
                        const std::vector<AoiKeyFrames>* key_frames = nullptr);
    // Keeps the name "Key Frames" from file sheets; call before the first.
    void reserve_key_frames_sheet();
    // "Key Frames": one row per AOI and key frame, files in the order given;
    // the sizes in degrees with `degrees`. Rows beyond what a sheet holds are
    // left out with one ERROR log line. Call after the last file sheet, before
    // the other sheets.
    void add_key_frames_sheet(const std::vector<FileKeyFrames>& files, bool degrees);
    // With `coverage` (one per row, in the same order) the sheet also has "Union
    // Coverage (%)", "Overlap (%)" and "Outside Image (%)". A figure that was
    // not computed leaves its cell empty. With sizes in degrees in the rows, also
    // "Stimulus Width (°)" and "Stimulus Height (°)"; with the accuracy check,
    // "AOIs Flagged".
    void add_summary_sheet(const std::vector<SummaryRow>& rows,
                           const std::vector<const FileCoverage*>& coverage = {});
    // Keeps the name "AOI Statistics" from file sheets; call before the first.
    void reserve_statistics_sheet();
    // "AOI Statistics": one row per name, the figures of each size (the solid
    // angle only with `degrees`); then, with `groups`, one blank row, a header
    // row and one row per group; then, with `variants`, one blank row and the
    // names that differ only in case or blanks, each spelling with the files
    // that use it. Call just before add_summary_sheet.
    void add_statistics_sheet(const std::vector<NameStatistics>& rows, bool degrees,
                              const std::vector<GroupStatistics>& groups = {},
                              const std::vector<NameVariants>& variants = {});
    // Keeps the name "AOI Conditions" from file sheets; call before the first.
    void reserve_conditions_sheet();
    // "AOI Conditions": per name one row per compared condition with the
    // figures of each size (the solid angle only with `degrees`), then a bold
    // comparison row; the names' mean "Area (%)" per condition as a chart.
    // Call after add_statistics_sheet, before add_summary_sheet.
    void add_conditions_sheet(const ConditionComparison& comparison, bool degrees);
    // Keeps the name "AOI Groups" from file sheets; call before the first.
    void reserve_groups_sheet();
    // "AOI Groups": one row per file and group, files in the order given,
    // groups in definition order. Rows beyond what a sheet holds are left out
    // with one ERROR log line. Call before add_statistics_sheet and
    // add_summary_sheet.
    void add_groups_sheet(const AoiGroups& groups, const std::vector<FileGroupFigures>& files);
    // Keeps the name "Methods" from file sheets; call before the first.
    void reserve_methods_sheet();
    // "Methods": one paragraph a row in column A, wrapped to a readable width,
    // then after an empty row the settings in effect as a two-column table
    // ("Setting", "Value"). Call just before add_summary_sheet.
    void add_methods_sheet(const std::vector<std::string>& paragraphs,
                           const std::vector<std::pair<std::string, SettingValue>>& settings);
    // The threads close() may use to read the finished file back (1 by default).
    void set_check_threads(unsigned threads);
    // Document properties: the program as author, the start as creation time,
    // one custom property per setting and the file counts.
    void set_run_stamp(const RunStamp& stamp);
    // Writes the file, reads it back to check that every part came out whole,
    // and renames it over the target. Throws WorkbookError.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qo
