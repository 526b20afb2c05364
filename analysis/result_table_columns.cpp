#include "result_table_columns.h"

#include <array>
#include <charconv>
#include <optional>

namespace qo {

namespace {

CellValue number_value(const Number& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    return std::get<double>(value);
}

// A figure that may not have been computed: nothing then.
CellValue optional_value(const std::optional<Number>& figure) {
    if (!figure) return std::monostate{};
    return number_value(*figure);
}

// One of a file's coverage figures.
CellValue figure_value(const FileCoverage* coverage, std::optional<Number> FileCoverage::*figure) {
    if (coverage == nullptr) return std::monostate{};
    return optional_value(coverage->*figure);
}

CellValue file_name(const CellSource& s) { return s.file_name; }

// One of an AOI's sizes in degrees; nothing without the viewing geometry.
CellValue angle_value(const std::optional<VisualAngle>& angle, double VisualAngle::*figure) {
    if (!angle) return std::monostate{};
    return (*angle).*figure;
}

constexpr ResultColumn kPath{.header = "",
                             .name = "path",
                             .kind = ValueKind::text,
                             .per_file = true,
                             .read = [](const CellSource& s) -> CellValue { return s.path; }};

const std::array<ResultColumn, 13> kAoiColumns{
    ResultColumn{
        .header = "File Name", .name = "file", .kind = ValueKind::text, .per_file = true, .read = file_name},
    kPath,
    // The AOI's place among the file's analysed AOIs, from 1: its sheet row less one.
    ResultColumn{
        .header = "",
        .name = "aoi_index",
        .kind = ValueKind::count,
        .read = [](const CellSource& s) -> CellValue { return static_cast<std::int64_t>(s.index) + 1; }},
    ResultColumn{.header = "AOI Name",
                 .name = "aoi_name",
                 .kind = ValueKind::name,
                 .read = [](const CellSource& s) -> CellValue {
                     const AoiName& name = s.aoi->aoi_name;
                     if (const auto* text = std::get_if<std::string>(&name)) return std::string_view(*text);
                     if (const auto* integer = std::get_if<std::int64_t>(&name)) return *integer;
                     return std::get<double>(name);
                 }},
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
                     const AoiCoverage* figures = s.aoi_coverage;
                     if (figures == nullptr || !figures->region_area) return std::monostate{};
                     return *figures->region_area;
                 }},
    ResultColumn{.header = "Geometry",
                 .name = "geometry",
                 .kind = ValueKind::text,
                 .coverage_only = true,
                 .read = [](const CellSource& s) -> CellValue {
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
                         return angle_value(s.aoi->visual_angle, &VisualAngle::solid_angle_deg2);
                     }},
    ResultColumn{.header = "Gap (°)",
                 .name = "gap_deg",
                 .kind = ValueKind::figure,
                 .accuracy_only = true,
                 .read = [](const CellSource& s) -> CellValue {
                     if (!s.aoi->accuracy || !s.aoi->accuracy->gap_deg) return std::monostate{};
                     return *s.aoi->accuracy->gap_deg;
                 }},
    ResultColumn{.header = "Accuracy Check",
                 .name = "accuracy_check",
                 .kind = ValueKind::text,
                 .accuracy_only = true,
                 .read = [](const CellSource& s) -> CellValue {
                     return s.aoi->accuracy ? std::string_view(s.aoi->accuracy->check) : std::string_view();
                 }},
};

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
                     if (!s.summary->aois_flagged) return std::monostate{};
                     return *s.summary->aois_flagged;
                 }},
};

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

std::span<const ResultColumn> aoi_columns() { return kAoiColumns; }

std::span<const ResultColumn> summary_columns() { return kSummaryColumns; }

std::span<const ResultColumn> group_columns() { return kGroupColumns; }

std::vector<const ResultColumn*> table_columns(std::span<const ResultColumn> columns, bool coverage_checks,
                                               bool degrees, bool accuracy) {
    std::vector<const ResultColumn*> shown;
    for (const ResultColumn& column : columns)
        if (column.in_table() && column.shown(coverage_checks, degrees, accuracy)) shown.push_back(&column);
    return shown;
}

std::string cell_display_text(const CellValue& value) {
    std::string text;
    append_cell_display_text(text, value);
    return text;
}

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
