#pragma once
// The text outputs' columns: the CSV/TSV rows, the summary rows and the JSON
// members, as the column model lists them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aoi_analysis.h"
#include "aoi_conditions.h"
#include "aoi_statistics.h"
#include "result_table_columns.h"

namespace qo::cli {

// One analysed file as the outputs see it.
struct AnalysedFile {
    const std::string& path;  // as named or found
    const FileResult& result;
};

// This run's columns, taken from the one column model (result_table_columns.h).
struct ColumnSet {
    std::vector<const ResultColumn*> file;          // lead every CSV/TSV row: file, path
    std::vector<const ResultColumn*> aoi;           // one row per AOI
    std::vector<const ResultColumn*> summary_file;  // lead every summary row: file, path
    std::vector<const ResultColumn*> summary;       // one row per file
    // JSON splits `summary`: "totals", and the stimulus's sizes in degrees.
    std::vector<const ResultColumn*> totals;
    std::vector<const ResultColumn*> stimulus;
    std::vector<const ResultColumn*> group_file;      // lead every groups row: file, path
    std::vector<const ResultColumn*> group;           // one row per file and group; JSON "groups"
    std::vector<const ResultColumn*> key_frame_file;  // lead every key-frame row: file, path
    std::vector<const ResultColumn*> key_frame;       // one row per AOI and key frame, without the note
    std::vector<const ResultColumn*> key_frame_json;  // JSON "key_frames" of an AOI's row
};

// The columns of this run's outputs; with coverage checks, the per-AOI region
// area and geometry notes and the per-file union, overlap and outside shares;
// with `degrees`, the per-AOI and the stimulus's sizes in degrees; with
// `accuracy`, the per-AOI gap and accuracy notes and the per-file count of
// flagged AOIs.
// With `key_frames`, each AOI's key-frame count and span.
ColumnSet output_columns(bool coverage_checks, bool degrees = false, bool accuracy = false,
                         bool key_frames = false);

// RFC 4180 quoting: a field holding the separator, a quote, CR or LF is quoted,
// with quotes doubled. Bytes are kept as they are, valid UTF-8 or not, except
// NUL, which readers take for the end of the text: it becomes U+FFFD.
void append_delimited_field(std::string& out, std::string_view value, char separator);

// Header lines and rows, each line ending in "\n".
std::string aoi_header_line(const ColumnSet& columns, char separator);
std::string summary_header_line(const ColumnSet& columns);
std::string aoi_row_lines(const AnalysedFile& file, const ColumnSet& columns, char separator);
std::string summary_row_line(const AnalysedFile& file, const ColumnSet& columns);
std::string group_header_line(const ColumnSet& columns);
std::string key_frame_header_line(const ColumnSet& columns);
// One line per key frame of the file's AOIs (none unless every key frame was measured).
std::string key_frame_row_lines(const AnalysedFile& file, const ColumnSet& columns);
// One line per group of `groups`, the file's figures in the same order.
std::string group_row_lines(const AnalysedFile& file, const ColumnSet& columns, const AoiGroups& groups);

// A JSON string of arbitrary bytes: valid UTF-8 is kept, control characters
// are escaped, and each byte that is not UTF-8 becomes \udcXX (the convention
// Python's "surrogateescape" reads back to the same bytes).
void append_json_string(std::string& out, std::string_view bytes);

// Writes the columns into a JSON object's members: "name": value, ...
// Non-finite numbers become the strings "inf", "-inf" and "nan".
void append_json_members(std::string& out, const AnalysedFile& file,
                         const std::vector<const ResultColumn*>& columns);
// The "stimulus" columns by the names after kStimulusPrefix.
void append_json_stimulus_members(std::string& out, const AnalysedFile& file,
                                  const std::vector<const ResultColumn*>& columns);
void append_json_members(std::string& out, const AnalysedFile& file, std::size_t row,
                         const std::vector<const ResultColumn*>& columns);
// One JSON object per key frame of the file's AOI row `row`, comma-separated,
// from the file's key frame `first` on; "active" as true or false.
void append_json_key_frames(std::string& out, const AnalysedFile& file, std::size_t row, std::size_t first,
                            const ColumnSet& columns);
// One JSON object per group, comma-separated: "group": ..., "members": ..., ...
void append_json_groups(std::string& out, const AnalysedFile& file, const ColumnSet& columns,
                        const AoiGroups& groups);

}  // namespace qo::cli

namespace qo::cli {

// The per-name statistics table as CSV, header first (statistics_field_names,
// then statistics_fields per row).
std::string statistics_csv(const std::vector<NameStatistics>& rows, bool degrees);
// The sizes per name and condition, and the comparison per name, as CSV,
// header first; only the header without a comparison.
std::string conditions_csv(const ConditionComparison& comparison, bool degrees);
std::string comparison_csv(const ConditionComparison& comparison);

}  // namespace qo::cli
