#include "result_table_columns.h"

#include <array>
#include <optional>

namespace qo {

namespace {

CellValue number_value(const Number& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    return std::get<double>(value);
}

CellValue figure_value(const std::optional<Number>& value) {
    if (!value) return std::monostate{};
    return number_value(*value);
}

constexpr ResultColumn kFileName{
    "File Name", "file", ValueKind::text,
    false,       true,   [](const CellSource& s) -> CellValue { return s.file_name; }};
constexpr ResultColumn kPath{"",    "path", ValueKind::text,
                             false, true,   [](const CellSource& s) -> CellValue { return s.path; }};

const std::array<ResultColumn, 8> kAoiColumns{
    kFileName,
    kPath,
    // The AOI's place among the file's analysed AOIs, from 1: its sheet row less one.
    ResultColumn{"", "aoi_index", ValueKind::count, false, false,
                 [](const CellSource& s) -> CellValue { return static_cast<std::int64_t>(s.index) + 1; }},
    ResultColumn{"AOI Name", "aoi_name", ValueKind::name, false, false,
                 [](const CellSource& s) -> CellValue {
                     const AoiName& name = s.aoi->aoi_name;
                     if (const auto* text = std::get_if<std::string>(&name)) return std::string_view(*text);
                     if (const auto* integer = std::get_if<std::int64_t>(&name)) return *integer;
                     return std::get<double>(name);
                 }},
    ResultColumn{"Surface Area (px)", "area_px", ValueKind::figure, false, false,
                 [](const CellSource& s) -> CellValue { return s.aoi->surface_area; }},
    ResultColumn{"Area (%)", "area_percent", ValueKind::figure, false, false,
                 [](const CellSource& s) -> CellValue { return s.aoi->area_percent; }},
    ResultColumn{"Region Area (px)", "region_area_px", ValueKind::figure, true, false,
                 [](const CellSource& s) -> CellValue {
                     const AoiCoverage* figures = s.aoi_coverage;
                     if (figures == nullptr || !figures->region_area) return std::monostate{};
                     return *figures->region_area;
                 }},
    ResultColumn{"Geometry", "geometry", ValueKind::text, true, false,
                 [](const CellSource& s) -> CellValue {
                     const AoiCoverage* figures = s.aoi_coverage;
                     return figures != nullptr ? std::string_view(figures->geometry) : std::string_view();
                 }},
};

const std::array<ResultColumn, 6> kSummaryColumns{
    ResultColumn{"Image", "file", ValueKind::text, false, true,
                 [](const CellSource& s) -> CellValue { return s.file_name; }},
    kPath,
    ResultColumn{"Total AOI Coverage (%)", "total_coverage_percent", ValueKind::figure, false, false,
                 [](const CellSource& s) -> CellValue { return number_value(s.summary->total_coverage); }},
    ResultColumn{"Union Coverage (%)", "union_coverage_percent", ValueKind::figure, true, false,
                 [](const CellSource& s) -> CellValue {
                     return s.coverage ? figure_value(s.coverage->union_coverage) : std::monostate{};
                 }},
    ResultColumn{"Overlap (%)", "overlap_percent", ValueKind::figure, true, false,
                 [](const CellSource& s) -> CellValue {
                     return s.coverage ? figure_value(s.coverage->overlap) : std::monostate{};
                 }},
    ResultColumn{"Outside Image (%)", "outside_image_percent", ValueKind::figure, true, false,
                 [](const CellSource& s) -> CellValue {
                     return s.coverage ? figure_value(s.coverage->outside_image) : std::monostate{};
                 }},
};

}  // namespace

std::span<const ResultColumn> aoi_columns() { return kAoiColumns; }

std::span<const ResultColumn> summary_columns() { return kSummaryColumns; }

std::vector<const ResultColumn*> table_columns(std::span<const ResultColumn> columns, bool coverage_checks) {
    std::vector<const ResultColumn*> shown;
    for (const ResultColumn& column : columns)
        if (column.in_table() && (coverage_checks || !column.coverage_only)) shown.push_back(&column);
    return shown;
}

std::string cell_display_text(const CellValue& value) {
    if (const auto* text = std::get_if<std::string_view>(&value)) return std::string(*text);
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return number_text(*integer);
    if (const auto* number = std::get_if<double>(&value)) return number_text(*number);
    return {};
}

}  // namespace qo
