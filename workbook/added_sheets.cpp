// The sheets a batch adds with its settings: "AOI Statistics" with its chart,
// "AOI Groups" and "Methods".
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "app_log.h"
#include "result_table_columns.h"
#include "settings_store.h"
#include "utf8_text.h"
#include "workbook_state.h"
#include "workbook_text.h"

namespace qo {

// The smallest of 1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten that
// is above `value` (positive and finite): an axis maximum a reader takes in at
// a glance, with room left above the value.
double round_value_above(double value) {
    static constexpr double kSteps[] = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
    const int exponent = static_cast<int>(std::floor(std::log10(value)));
    // Dividing by a whole power of ten gives 0.3, not 3 × 0.1 = 0.30000000000000004.
    const double power = std::pow(10.0, std::abs(exponent));
    for (const double step : kSteps) {
        const double candidate = exponent < 0 ? step / power : step * power;
        if (candidate > value) return candidate;
    }
    return exponent < 0 ? 12.0 / power : 12.0 * power;  // log10 came out a power too low
}

namespace {

// Mean "Area (%)" per name with its SD as error bars, right of the table.
// Beyond kChartNames names, only the largest means are charted, from a
// copy of their names, means and SDs right of the table (a chart needs
// contiguous ranges), under headings of its own.
std::string add_statistics_chart(SheetCells& cells, const Sheet& table,
                                 std::span<const NameStatistics> rows) {
    const std::size_t columns = table.widths.size();
    lxw_worksheet* sheet = table.sheet;
    constexpr std::size_t kChartNames = 40;
    const std::string quoted = "'" + encode_utf8(kStatisticsSheet) + "'";
    lxw_chart* chart = workbook_add_chart(cells.workbook(), LXW_CHART_COLUMN);
    if (chart == nullptr) fail("cannot add the chart", LXW_ERROR_MEMORY_MALLOC_FAILED);
    const std::string name = encode_utf8(kStatisticsSheet);
    // The first size's mean, after the counts and that size's own count.
    const lxw_col_t mean_col = static_cast<lxw_col_t>(std::size(kCountLabels) + 1);
    lxw_row_t first = 1;
    lxw_row_t last = static_cast<lxw_row_t>(rows.size());
    lxw_col_t name_col = 0;
    lxw_col_t value_col = mean_col;
    std::string title = "AOI size by name";
    std::vector<std::size_t> charted(rows.size());
    for (std::size_t i = 0; i < charted.size(); ++i) charted[i] = i;
    if (rows.size() > kChartNames) {
        const auto mean = [&rows](std::size_t i) { return rows[i].sizes[0].mean.value_or(-1.0); };
        std::stable_sort(charted.begin(), charted.end(),
                         [&](std::size_t a, std::size_t b) { return mean(a) > mean(b); });
        charted.resize(kChartNames);
        // The chart's own rows, in the columns right after the table, one left empty between.
        name_col = static_cast<lxw_col_t>(columns + 1);
        value_col = static_cast<lxw_col_t>(columns + 2);
        Sheet copy{sheet, table.number, {}, std::vector<ColumnWidth>(columns + 4)};
        // "AOI Name", "Mean Area (%)" and "SD Area (%)" of the table's headings.
        const std::vector<std::string> headers = statistics_headers(false);
        const std::string* copied[] = {&headers[0], &headers[mean_col], &headers[mean_col + 1u]};
        for (lxw_col_t i = 0; i < 3; ++i) {
            cells.header(copy, 0, name_col + i, "Charted " + *copied[i]);
        }
        for (std::size_t k = 0; k < charted.size(); ++k) {
            const NameStatistics& row = rows[charted[k]];
            const auto r = static_cast<lxw_row_t>(k + 1);
            if (!row.name.empty()) cells.text(copy, r, name_col, row.name);
            if (row.sizes[0].mean) cells.number(copy, r, value_col, *row.sizes[0].mean, true);
            if (row.sizes[0].sd) cells.number(copy, r, value_col + 1, *row.sizes[0].sd, true);
        }
        cells.fit_columns(copy, name_col);
        last = static_cast<lxw_row_t>(kChartNames);
        title += " (the " + std::to_string(kChartNames) + " largest means)";
    }
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    if (series == nullptr) fail("cannot add the chart", LXW_ERROR_MEMORY_MALLOC_FAILED);
    chart_series_set_categories(series, name.c_str(), first, name_col, last, name_col);
    chart_series_set_values(series, name.c_str(), first, value_col, last, value_col);
    chart_series_set_error_bars(series->y_error_bars, LXW_CHART_ERROR_BAR_TYPE_FIXED, 1);
    const lxw_col_t sd_col = value_col + 1;
    const std::string error_bar_range = quoted + "!$" + column_letters(sd_col) + "$" +
                                        std::to_string(first + 1) + ":$" + column_letters(sd_col) + "$" +
                                        std::to_string(last + 1);
    chart_title_set_name(chart, title.c_str());
    chart_axis_set_name(chart->x_axis, "AOI name");
    chart_axis_set_name(chart->y_axis, "Mean Area (%) ± SD");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
    // Spreadsheet programs scale the axis to the bars alone, cutting off
    // the error bars above the tallest ones.
    double top = 0.0;
    for (const std::size_t i : charted)
        if (const SizeFigures& area = rows[i].sizes[0]; area.mean)
            top = std::max(top, *area.mean + area.sd.value_or(0.0));
    if (top > 0.0 && std::isfinite(top)) {
        chart_axis_set_min(chart->y_axis, 0.0);
        chart_axis_set_max(chart->y_axis, round_value_above(top));
    }
    lxw_chart_options options{};
    options.x_scale = 2.0;
    options.y_scale = 1.5;
    const lxw_col_t at = static_cast<lxw_col_t>(rows.size() > kChartNames ? columns + 5 : columns + 1);
    check(worksheet_insert_chart_opt(sheet, 1, at, chart, &options), "cannot place the chart");
    return error_bar_range;
}

// The first files by name, then how many more: the block stays short.
std::string files_text(const std::vector<std::string>& files) {
    constexpr std::size_t kListed = 5;
    std::string text;
    for (std::size_t i = 0; i < files.size() && i < kListed; ++i) text += (i ? ", " : "") + files[i];
    if (files.size() > kListed) text += " and " + std::to_string(files.size() - kListed) + " more";
    return text;
}

}  // namespace

void ResultsWorkbook::reserve_statistics_sheet() {
    impl_->step([&] { impl_->names.reserve(kStatisticsSheet); });
}

void ResultsWorkbook::reserve_groups_sheet() {
    impl_->step([&] { impl_->names.reserve(kGroupsSheet); });
}

void ResultsWorkbook::add_groups_sheet(const AoiGroups& groups, const std::vector<FileGroupFigures>& files) {
    impl_->step([&] {
        for (const FileGroupFigures& file : files)
            if (file.figures == nullptr || file.figures->size() != groups.size())
                throw WorkbookError("groups of " + std::string(file.file_name) + " do not match the groups");
        auto sheet =
            impl_->cells->start_sheet(encode_utf8(kGroupsSheet), table_columns(group_columns(), false));
        // Six columns fit one printed page across; without this the last one goes to a page of its own.
        worksheet_fit_to_pages(sheet.sheet, 1, 0);
        impl_->cells->headers(sheet);
        const std::size_t room = impl_->sheet_rows - 1;
        std::size_t row = 0;
        for (const FileGroupFigures& file : files) {
            for (std::size_t g = 0; g < groups.size() && row < room; ++g) {
                CellSource source{file.file_name, {}, 0, nullptr, nullptr, nullptr, nullptr};
                source.group = &groups[g];
                source.group_figures = &(*file.figures)[g];
                impl_->cells->row(sheet, static_cast<lxw_row_t>(++row), source);
            }
        }
        impl_->cells->fit_columns(sheet);
        log_rows_left_out(kGroupsSheet, files.size() * groups.size() - row);
    });
}

void ResultsWorkbook::add_statistics_sheet(const std::vector<NameStatistics>& rows, bool degrees,
                                           const std::vector<GroupStatistics>& groups,
                                           const std::vector<NameVariants>& variants) {
    impl_->step([&] {
        const std::size_t sizes = statistics_sizes(degrees);
        const std::vector<std::string> headers = statistics_headers(degrees);
        const std::size_t columns = headers.size();
        Sheet sheet = impl_->cells->add_sheet(encode_utf8(kStatisticsSheet), columns);
        // Printed on its side and one page wide, so the chart beside the table is not cut.
        worksheet_set_landscape(sheet.sheet);
        worksheet_fit_to_pages(sheet.sheet, 1, 0);
        lxw_row_t r = 0;
        lxw_col_t col = 0;
        const auto header = [&](const std::string& text) { impl_->cells->header(sheet, r, col++, text); };
        // A name's or a group's row starts with its text and three counts.
        const auto lead = [&](const std::string& name, std::initializer_list<std::int64_t> counts) {
            if (!name.empty()) impl_->cells->text(sheet, r, 0, name);
            col = 1;
            for (const std::int64_t count : counts)
                impl_->cells->number(sheet, r, col++, static_cast<double>(count), false);
        };
        const auto figures = [&](const SizeFigures& size) {
            impl_->cells->number(sheet, r, col++, static_cast<double>(size.n), false);
            for (const std::optional<double>* figure : size.in_order()) {
                if (*figure) impl_->cells->number(sheet, r, col, **figure, true);
                ++col;
            }
        };
        // Past the sheet's last row, names are left out before the groups' block
        // (a blank row, its header row, a row per group) is.
        const std::size_t room = impl_->sheet_rows - 1;
        const std::size_t block = groups.empty() ? 0 : groups.size() + 2;
        const std::span<const NameStatistics> names =
            std::span(rows).first(std::min(rows.size(), room - std::min(room, block)));
        const std::size_t left = room - names.size();
        const std::span<const GroupStatistics> kept_groups =
            std::span(groups).first(left > 2 ? std::min(groups.size(), left - 2) : 0);
        for (const std::string& text : headers) header(text);
        for (const NameStatistics& row : names) {
            ++r;
            lead(row.name, {row.aois, row.files, row.missing_from});
            for (std::size_t m = 0; m < sizes; ++m) figures(row.sizes[m]);
        }
        // The groups below the names, after one blank row and a header row of
        // their own, in the same columns: counts under the names' counts, the
        // union's figures under the first size's.
        if (!kept_groups.empty()) {
            r += 2;
            col = 0;
            for (const std::string& text : group_statistics_headers()) header(text);
        }
        for (const GroupStatistics& group : kept_groups) {
            ++r;
            lead(group.name, {group.members, group.files, group.missing_from});
            figures(group.union_coverage);
        }
        // The names that differ only in case or blanks, below the rest after one
        // blank row: each spelling, its set, and the files that use it.
        std::size_t spellings = 0, kept_spellings = 0;
        for (const NameVariants& set : variants) spellings += set.spellings.size();
        if (spellings > 0 && r + 3 <= room) {
            r += 2;
            col = 0;
            for (const char* text : {"AOI Name Spelling", "Set", "Files", "Used In"}) header(text);
            for (std::size_t v = 0; v < variants.size() && r < room; ++v) {
                for (const NameSpelling& spelling : variants[v].spellings) {
                    if (r >= room) break;
                    ++r;
                    ++kept_spellings;
                    impl_->cells->text(sheet, r, 0, visible_blanks(spelling.text));
                    impl_->cells->number(sheet, r, 1, static_cast<double>(v + 1), false);
                    impl_->cells->number(sheet, r, 2, static_cast<double>(spelling.files.size()), false);
                    impl_->cells->text(sheet, r, 3, files_text(spelling.files));
                }
            }
        }
        impl_->cells->fit_columns(sheet);
        if (!names.empty())
            impl_->patches.error_bars[chart_part(++impl_->charts)] = {
                add_statistics_chart(*impl_->cells, sheet, names)};
        log_rows_left_out(kStatisticsSheet, rows.size() - names.size() + groups.size() - kept_groups.size() +
                                                spellings - kept_spellings);
    });
}

void ResultsWorkbook::reserve_methods_sheet() {
    impl_->step([&] { impl_->names.reserve(kMethodsSheetName); });
}

void ResultsWorkbook::add_methods_sheet(const std::vector<std::string>& paragraphs,
                                        const std::vector<std::pair<std::string, SettingValue>>& settings) {
    impl_->step([&] {
        // About ninety characters a line, a comfortable measure that a portrait
        // page holds beside the values' column at a readable size.
        constexpr double kTextWidth = 90;
        constexpr double kValueWidth = 40;
        constexpr double kLineHeight = 15;  // points, for the default font
        SheetCells& cells = *impl_->cells;
        Sheet sheet = cells.add_sheet(encode_utf8(kMethodsSheetName), 2);
        lxw_format* wrapped = workbook_add_format(impl_->workbook);
        if (wrapped == nullptr) fail("cannot add the methods sheet", LXW_ERROR_MEMORY_MALLOC_FAILED);
        format_set_text_wrap(wrapped);
        format_set_align(wrapped, LXW_ALIGN_VERTICAL_TOP);
        worksheet_set_portrait(sheet.sheet);
        worksheet_fit_to_pages(sheet.sheet, 1, 0);
        // Spreadsheet programs do not grow a row to its wrapped text by
        // themselves; a little over the plain count leaves room for words that
        // do not fill their line.
        const auto wrapped_text = [&](lxw_row_t row, lxw_col_t col, std::string_view text, double width) {
            std::size_t columns = 0;
            cell_text(text, columns);
            const double lines = std::max(1.0, std::ceil(static_cast<double>(columns) * 1.1 / width));
            if (lines > 1)
                check(worksheet_set_row(sheet.sheet, row, lines * kLineHeight, nullptr), "cannot size a row");
            cells.text(sheet, row, col, text, wrapped);
        };
        lxw_row_t r = 0;
        for (const std::string& paragraph : paragraphs) wrapped_text(r++, 0, paragraph, kTextWidth);
        ++r;
        cells.header(sheet, r, 0, "Setting");
        cells.header(sheet, r, 1, "Value");
        for (const auto& [key, value] : settings) {
            cells.text(sheet, ++r, 0, key, wrapped);  // at the top, beside a value on several lines
            if (value.is_boolean()) {
                check(worksheet_write_boolean(sheet.sheet, r, 1, value.get<bool>(), nullptr),
                      "cannot write a cell");
            } else if (value.is_number() && std::isfinite(value.get<double>())) {
                cells.number(sheet, r, 1, value.get<double>(), false);
            } else {
                wrapped_text(
                    r, 1, value.is_string() ? value.get_ref<const std::string&>() : settings_json_text(value),
                    kValueWidth);
            }
        }
        check(worksheet_set_column(sheet.sheet, 0, 0, kTextWidth, nullptr), "cannot set a column width");
        check(worksheet_set_column(sheet.sheet, 1, 1, kValueWidth, nullptr), "cannot set a column width");
    });
}

}  // namespace qo
