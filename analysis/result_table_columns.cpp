/*
 * Defines the columns of four result tables (per-AOI, per-key-frame, per-file summary and
 * per-group) as fixed arrays of ResultColumn, each pairing a header, a machine name, a value kind,
 * flags for the options that show it, and a read function that pulls one cell from a CellSource. A
 * cell is a CellValue: monostate for an empty cell, or a string_view, an int64 or a double. Text
 * cells are views into the data the CellSource points at, so that data must outlive the values
 * read from it. table_columns picks the columns a table shows, in array order, and
 * cell_display_text renders one cell as text.
 */
#include "result_table_columns.h"

#include <array>
#include <charconv>
#include <optional>

namespace qo {

namespace {

// Keeps a Number's alternative: an integer stays an int64, so append_cell_display_text prints it
// with to_chars as plain digits, while a double goes through append_number_text.
CellValue number_value(const Number& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    return std::get<double>(value);
}

// A figure that may not have been computed: nothing then.
CellValue optional_value(const std::optional<Number>& figure) {
    // A figure that was never computed becomes an empty cell, not zero.
    if (!figure) return std::monostate{};
    return number_value(*figure);
}

// One of a file's coverage figures.
CellValue figure_value(const FileCoverage* coverage, std::optional<Number> FileCoverage::*figure) {
    // A file without coverage figures at all gives the same empty cell as one whose figure is
    // missing, so callers need not check the pointer first.
    if (coverage == nullptr) return std::monostate{};
    return optional_value(coverage->*figure);
}

// The first column of all four tables, under "File Name" or, in the summary, "Image".
CellValue file_name(const CellSource& s) { return s.file_name; }

// One of an AOI's sizes in degrees; nothing without the viewing geometry.
CellValue angle_value(const std::optional<VisualAngle>& angle, double VisualAngle::*figure) {
    // Reads the chosen member through the pointer-to-member, so one helper serves width, height
    // and solid angle.
    if (!angle) return std::monostate{};
    return (*angle).*figure;
}

// Shared by all four tables, always second. It has an empty header and is marked per_file like the
// file name.
constexpr ResultColumn kPath{.header = "",
                             .name = "path",
                             .kind = ValueKind::text,
                             .per_file = true,
                             .read = [](const CellSource& s) -> CellValue { return s.path; }};

// An AOI name keeps the type it was read as: a text name is a view into the AOI's own string, and
// a numeric name stays an int64 or a double.
CellValue name_value(const AoiName& name) {
    if (const auto* text = std::get_if<std::string>(&name)) return std::string_view(*text);
    if (const auto* integer = std::get_if<std::int64_t>(&name)) return *integer;
    return std::get<double>(name);
}

// Same as optional_value but for plain doubles, used by the key-frame figures.
CellValue optional_double(const std::optional<double>& value) {
    if (!value) return std::monostate{};
    return *value;
}

// The AOI's place among the file's analysed AOIs, from 1: its sheet row less one.
CellValue aoi_index(const CellSource& s) { return static_cast<std::int64_t>(s.index) + 1; }

// The order here is the order of the columns in the table and the CSV. The flags only hide
// columns, never reorder them, so the columns a table shows keep this relative order.
const std::array<ResultColumn, 16> kAoiColumns{
    ResultColumn{
        .header = "File Name", .name = "file", .kind = ValueKind::text, .per_file = true, .read = file_name},
    kPath,
    ResultColumn{.header = "", .name = "aoi_index", .kind = ValueKind::count, .read = aoi_index},
    ResultColumn{.header = "AOI Name",
                 .name = "aoi_name",
                 .kind = ValueKind::name,
                 .read = [](const CellSource& s) { return name_value(s.aoi->aoi_name); }},
    ResultColumn{.header = "Surface Area (px)",
                 .name = "area_px",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) -> CellValue { return s.aoi->surface_area; }},
    ResultColumn{.header = "Area (%)",
                 .name = "area_percent",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) -> CellValue { return s.aoi->area_percent; }},
    ResultColumn{.header = "Region Area (px)",
                 .name = "region_area_px",
                 .kind = ValueKind::figure,
                 .coverage_only = true,
                 .read = [](const CellSource& s) -> CellValue {
                     // Empty both when the file has no coverage figures and when this AOI's region
                     // area is absent.
                     const AoiCoverage* figures = s.aoi_coverage;
                     if (figures == nullptr || !figures->region_area) return std::monostate{};
                     return *figures->region_area;
                 }},
    ResultColumn{.header = "Geometry",
                 .name = "geometry",
                 .kind = ValueKind::text,
                 .coverage_only = true,
                 .read = [](const CellSource& s) -> CellValue {
                     // The Geometry column is the notes text; without coverage it gives an empty
                     // text view rather than monostate.
                     return s.aoi_coverage != nullptr ? std::string_view(s.aoi_coverage->geometry)
                                                      : std::string_view();
                 }},
    ResultColumn{
        .header = "Width (°)",
        .name = "width_deg",
        .kind = ValueKind::figure,
        .degrees_only = true,
        .read =
            [](const CellSource& s) { return angle_value(s.aoi->visual_angle, &VisualAngle::width_deg); }},
    ResultColumn{
        .header = "Height (°)",
        .name = "height_deg",
        .kind = ValueKind::figure,
        .degrees_only = true,
        .read =
            [](const CellSource& s) { return angle_value(s.aoi->visual_angle, &VisualAngle::height_deg); }},
    ResultColumn{.header = "Solid Angle (deg²)",
                 .name = "solid_angle_deg2",
                 .kind = ValueKind::figure,
                 .degrees_only = true,
                 .read =
                     [](const CellSource& s) {
                         // Solid angle comes from the same VisualAngle as width and height, so all
                         // three are empty together when it is absent.
                         return angle_value(s.aoi->visual_angle, &VisualAngle::solid_angle_deg2);
                     }},
    ResultColumn{.header = "Gap (°)",
                 .name = "gap_deg",
                 .kind = ValueKind::figure,
                 .accuracy_only = true,
                 .read = [](const CellSource& s) -> CellValue {
                     // Two levels may be absent: no accuracy result for the AOI, or a result
                     // without a gap. Either gives an empty cell.
                     if (!s.aoi->accuracy || !s.aoi->accuracy->gap_deg) return std::monostate{};
                     return *s.aoi->accuracy->gap_deg;
                 }},
    ResultColumn{.header = "Accuracy Check",
                 .name = "accuracy_check",
                 .kind = ValueKind::text,
                 .accuracy_only = true,
                 .read = [](const CellSource& s) -> CellValue {
                     // With no accuracy result the cell is an empty text, like the Geometry
                     // column.
                     return s.aoi->accuracy ? std::string_view(s.aoi->accuracy->check) : std::string_view();
                 }},
    // After every other column, so the first key frame's figures keep their places.
    ResultColumn{.header = "Key Frames",
                 .name = "key_frame_count",
                 .kind = ValueKind::count,
                 .key_frames_only = true,
                 .read = [](const CellSource& s) -> CellValue { return s.aoi_key_frames->count; }},
    ResultColumn{.header = "Min Area (%)",
                 .name = "min_area_percent",
                 .kind = ValueKind::figure,
                 .key_frames_only = true,
                 .read = [](const CellSource& s) { return optional_double(s.aoi_key_frames->min_percent); }},
    ResultColumn{.header = "Max Area (%)",
                 .name = "max_area_percent",
                 .kind = ValueKind::figure,
                 .key_frames_only = true,
                 .read = [](const CellSource& s) { return optional_double(s.aoi_key_frames->max_percent); }},
};

// One key frame's angle figure; nothing without the geometry or without vertices.
CellValue frame_angle(const CellSource& s, double VisualAngle::*figure) {
    // Unlike the AOI table, the angle here is the key frame's own, not the AOI's.
    return angle_value(s.key_frame->visual_angle, figure);
}

// The key-frame table repeats the AOI table's first four columns, with the name read from the key
// frame, so rows line up by file, path, index and name.
const std::array<ResultColumn, 13> kKeyFrameColumns{
    ResultColumn{
        .header = "File Name", .name = "file", .kind = ValueKind::text, .per_file = true, .read = file_name},
    kPath,
    ResultColumn{.header = "", .name = "aoi_index", .kind = ValueKind::count, .read = aoi_index},
    ResultColumn{.header = "AOI Name",
                 .name = "aoi_name",
                 .kind = ValueKind::name,
                 .read = [](const CellSource& s) { return name_value(s.key_frame->aoi_name); }},
    ResultColumn{.header = "Key Frame",
                 .name = "key_frame",
                 .kind = ValueKind::count,
                 .read = [](const CellSource& s) -> CellValue { return s.key_frame->key_frame; }},
    // The number as the file gives it, not rounded.
    ResultColumn{.header = "Seconds",
                 .name = "seconds",
                 .kind = ValueKind::count,
                 .read = [](const CellSource& s) { return optional_double(s.key_frame->seconds); }},
    ResultColumn{.header = "Active",
                 .name = "active",
                 .kind = ValueKind::text,
                 .read = [](const CellSource& s) -> CellValue {
                     // Three states: an unknown flag is an empty text, otherwise the literal TRUE
                     // or FALSE.
                     if (!s.key_frame->active) return std::string_view();
                     return std::string_view(*s.key_frame->active ? "TRUE" : "FALSE");
                 }},
    ResultColumn{.header = "Surface Area (px)",
                 .name = "area_px",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) { return optional_double(s.key_frame->surface_area); }},
    ResultColumn{.header = "Area (%)",
                 .name = "area_percent",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) { return optional_double(s.key_frame->area_percent); }},
    ResultColumn{.header = "Width (°)",
                 .name = "width_deg",
                 .kind = ValueKind::figure,
                 .degrees_only = true,
                 .read = [](const CellSource& s) { return frame_angle(s, &VisualAngle::width_deg); }},
    ResultColumn{.header = "Height (°)",
                 .name = "height_deg",
                 .kind = ValueKind::figure,
                 .degrees_only = true,
                 .read = [](const CellSource& s) { return frame_angle(s, &VisualAngle::height_deg); }},
    ResultColumn{.header = "Solid Angle (deg²)",
                 .name = "solid_angle_deg2",
                 .kind = ValueKind::figure,
                 .degrees_only = true,
                 .read = [](const CellSource& s) { return frame_angle(s, &VisualAngle::solid_angle_deg2); }},
    // The workbook's only: the CSV keeps to the figures.
    ResultColumn{
        .header = "Note",
        .name = "note",
        .kind = ValueKind::text,
        .read = [](const CellSource& s) -> CellValue { return std::string_view(s.key_frame->note); }},
};

// One row per file. Total coverage is always present as a Number, while the union, overlap and
// outside figures depend on the coverage checks and may be empty.
const std::array<ResultColumn, 9> kSummaryColumns{
    ResultColumn{
        .header = "Image", .name = "file", .kind = ValueKind::text, .per_file = true, .read = file_name},
    kPath,
    ResultColumn{.header = "Total AOI Coverage (%)",
                 .name = "total_coverage_percent",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) { return number_value(s.summary->total_coverage); }},
    ResultColumn{
        .header = "Union Coverage (%)",
        .name = "union_coverage_percent",
        .kind = ValueKind::figure,
        .coverage_only = true,
        .read = [](const CellSource& s) { return figure_value(s.coverage, &FileCoverage::union_coverage); }},
    ResultColumn{
        .header = "Overlap (%)",
        .name = "overlap_percent",
        .kind = ValueKind::figure,
        .coverage_only = true,
        .read = [](const CellSource& s) { return figure_value(s.coverage, &FileCoverage::overlap); }},
    ResultColumn{
        .header = "Outside Image (%)",
        .name = "outside_image_percent",
        .kind = ValueKind::figure,
        .coverage_only = true,
        .read = [](const CellSource& s) { return figure_value(s.coverage, &FileCoverage::outside_image); }},
    ResultColumn{
        .header = "Stimulus Width (°)",
        .name = "stimulus_width_deg",
        .kind = ValueKind::figure,
        .degrees_only = true,
        .read =
            [](const CellSource& s) { return angle_value(s.summary->stimulus, &VisualAngle::width_deg); }},
    ResultColumn{
        .header = "Stimulus Height (°)",
        .name = "stimulus_height_deg",
        .kind = ValueKind::figure,
        .degrees_only = true,
        .read =
            [](const CellSource& s) { return angle_value(s.summary->stimulus, &VisualAngle::height_deg); }},
    ResultColumn{.header = "AOIs Flagged",
                 .name = "aois_flagged",
                 .kind = ValueKind::count,
                 .accuracy_only = true,
                 .read = [](const CellSource& s) -> CellValue {
                     // Empty when the accuracy check did not run for the file, as opposed to zero
                     // flagged AOIs.
                     if (!s.summary->aois_flagged) return std::monostate{};
                     return *s.summary->aois_flagged;
                 }},
};

// Sum Area is always given, while union and overlap are optional and may be empty for a group.
const std::array<ResultColumn, 7> kGroupColumns{
    ResultColumn{
        .header = "File Name", .name = "file", .kind = ValueKind::text, .per_file = true, .read = file_name},
    kPath,
    ResultColumn{.header = "Group",
                 .name = "group",
                 .kind = ValueKind::text,
                 .read = [](const CellSource& s) -> CellValue { return std::string_view(s.group->name); }},
    ResultColumn{.header = "Members",
                 .name = "members",
                 .kind = ValueKind::count,
                 .read = [](const CellSource& s) -> CellValue { return s.group_figures->members; }},
    ResultColumn{.header = "Sum Area (%)",
                 .name = "sum_area_percent",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) { return number_value(s.group_figures->sum_area); }},
    ResultColumn{.header = "Union Coverage (%)",
                 .name = "union_coverage_percent",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) { return optional_value(s.group_figures->union_coverage); }},
    ResultColumn{.header = "Overlap (%)",
                 .name = "overlap_percent",
                 .kind = ValueKind::figure,
                 .read = [](const CellSource& s) { return optional_value(s.group_figures->overlap); }},
};

}  // namespace

// Each getter returns a span over a namespace-scope array, so the span and pointers into it stay
// valid for the whole program.
std::span<const ResultColumn> aoi_columns() { return kAoiColumns; }

std::span<const ResultColumn> summary_columns() { return kSummaryColumns; }

std::span<const ResultColumn> group_columns() { return kGroupColumns; }

std::span<const ResultColumn> key_frame_columns() { return kKeyFrameColumns; }

// Keeps input order and returns pointers into the caller's span. For example, with coverage_checks
// false every column marked coverage_only is dropped, and so are any columns in_table rejects.
std::vector<const ResultColumn*> table_columns(std::span<const ResultColumn> columns, bool coverage_checks,
                                               bool degrees, bool accuracy, bool key_frames) {
    std::vector<const ResultColumn*> shown;
    for (const ResultColumn& column : columns)
        if (column.in_table() && column.shown(coverage_checks, degrees, accuracy, key_frames))
            shown.push_back(&column);
    return shown;
}

// Builds the text through append_cell_display_text so both share one rendering.
std::string cell_display_text(const CellValue& value) {
    std::string text;
    append_cell_display_text(text, value);
    return text;
}

// A monostate appends nothing. The 24-byte buffer holds any int64, since the longest is 20
// characters with its sign, and the length written is to_chars' end pointer less the buffer start.
void append_cell_display_text(std::string& out, const CellValue& value) {
    if (const auto* text = std::get_if<std::string_view>(&value))
        out += *text;
    else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        char digits[24];
        out.append(digits, static_cast<std::size_t>(
                               std::to_chars(digits, digits + sizeof digits, *integer).ptr - digits));
    } else if (const auto* number = std::get_if<double>(&value))
        append_number_text(out, *number);
}

}  // namespace qo
