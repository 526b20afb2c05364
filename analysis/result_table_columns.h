#pragma once
// Every figure the outputs show, listed once: the title-case header the
// workbook and the results table show, the snake_case name of the CSV/TSV
// header and the JSON member, the kind of value, and how to read it from a
// result. A new figure is added here and reaches every output.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "aoi_analysis.h"

namespace qo {

// One cell as a column reads it: nothing (a figure that was not computed),
// text, an integer or a double. Text views into the result it was read from.
using CellValue = std::variant<std::monostate, std::string_view, std::int64_t, double>;

enum class ValueKind {
    text,    // text as it is
    name,    // as read from the file: text, or a number shown as number text
    count,   // a whole number that is no measurement (an AOI's place)
    figure,  // a measured or computed figure, rounded to "decimal_places"
};

// What a column reads: one file and, for per-AOI columns, one of its rows.
// Pointers a column does not read may be null.
struct CellSource {
    std::string_view file_name;  // the result's file name (base name)
    std::string_view path;       // as named or found; only the text outputs show it
    std::size_t index = 0;       // per-AOI: the row's place among the file's rows, from 0
    const AoiRow* aoi = nullptr;
    const AoiCoverage* aoi_coverage = nullptr;  // per-AOI, with coverage checks
    const SummaryRow* summary = nullptr;
    const FileCoverage* coverage = nullptr;  // per-file, with coverage checks
    const AoiGroup* group = nullptr;         // per-group: the group and its figures in the file
    const GroupFigures* group_figures = nullptr;
    const AoiKeyFrames* aoi_key_frames = nullptr;  // per-AOI, with every key frame measured
    const KeyFrameRow* key_frame = nullptr;        // per-key-frame
};

struct ResultColumn {
    std::string_view header;  // title case; empty for columns only the text outputs show
    std::string_view name;    // snake_case
    ValueKind kind;
    bool coverage_only = false;    // shown only when the batch checked coverage
    bool degrees_only = false;     // shown only when the batch had the viewing geometry set
    bool key_frames_only = false;  // shown only when the batch measured every key frame
    bool accuracy_only = false;    // shown only when the batch checked the tracker's accuracy
    // The same for every row of a file: the text outputs lead each row with
    // it, and JSON gives it once per file.
    bool per_file = false;
    CellValue (*read)(const CellSource& source) = nullptr;

    CellValue value(const CellSource& source) const { return read(source); }
    bool in_table() const { return !header.empty(); }  // workbook and results table
    bool shown(bool coverage_checks, bool degrees, bool accuracy = false, bool key_frames = false) const {
        return (coverage_checks || !coverage_only) && (degrees || !degrees_only) &&
               (accuracy || !accuracy_only) && (key_frames || !key_frames_only);
    }
};

// The per-AOI columns, in order: one row per AOI (a file's sheet, the results
// table, CSV/TSV, JSON "rows"). Per-file columns come first.
std::span<const ResultColumn> aoi_columns();

// The per-file columns, in order: one row per file (the Summary sheet, the
// summary CSV, JSON "totals"). Per-file columns come first.
std::span<const ResultColumn> summary_columns();

// The per-key-frame columns, in order: one row per AOI and key frame (the "Key
// Frames" sheet, the key-frames CSV, JSON "key_frames"). Per-file columns come first.
std::span<const ResultColumn> key_frame_columns();

// The per-group columns, in order: one row per file and group (the "AOI Groups"
// sheet, the groups CSV, JSON "groups"). Per-file columns come first.
std::span<const ResultColumn> group_columns();

// The columns the workbook and the results table show, in order: those with a
// header, the coverage ones only with coverage checks, the sizes in degrees
// only with the viewing geometry set and the accuracy check's only when it ran.
std::vector<const ResultColumn*> table_columns(std::span<const ResultColumn> columns, bool coverage_checks,
                                               bool degrees = false, bool accuracy = false,
                                               bool key_frames = false);

// The summary columns the text outputs name "stimulus_…": JSON gives them in
// a "stimulus" object per file, by the name after the prefix.
inline constexpr std::string_view kStimulusPrefix = "stimulus_";

// A column's value as display text: texts as they are, numbers as number
// text, nothing as empty text.
std::string cell_display_text(const CellValue& value);
void append_cell_display_text(std::string& out, const CellValue& value);  // the same text, appended

}  // namespace qo
