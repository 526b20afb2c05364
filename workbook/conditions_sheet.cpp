// "AOI Conditions": per AOI name its sizes in each condition and the test of
// whether the conditions differ, with a chart of the means per condition.
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "aoi_conditions.h"
#include "utf8_text.h"
#include "workbook_state.h"

namespace qo {

namespace {

// At most this many names are charted; beyond it, only the names with the largest mean in any
// condition are kept.
constexpr std::size_t kChartNames = 40;

// The comparison's columns, right of the conditions' figures.
std::vector<std::string> comparison_columns() {
    std::vector<std::string> headers = comparison_headers();
    headers.erase(headers.begin(), headers.begin() + 2);  // the name and the conditions share columns A and B
    return headers;
}

// Clustered bars of the mean "Area (%)" per name and condition, SD error bars
// (set in the finished file) and each bar's n as its label, from a copy of the
// figures right of the table (a series needs contiguous cells). Returns the SD
// range of each series, in order.
std::vector<std::string> add_conditions_chart(SheetCells& cells, Sheet& table,
                                              const ConditionComparison& comparison) {
    // k is the number of conditions: each one gets three copied columns and one chart series.
    const std::size_t k = comparison.conditions.size();
    std::vector<std::size_t> charted(comparison.names.size());
    for (std::size_t i = 0; i < charted.size(); ++i) charted[i] = i;
    std::string title = "AOI size by condition";
    if (charted.size() > kChartNames) {
        // A name ranks by its largest first-size mean over all conditions; a name with no mean
        // anywhere gets -1 and sorts last, and stable_sort keeps table order among ties.
        const auto largest = [&comparison](std::size_t i) {
            double top = -1.0;
            for (const ConditionRow& row : comparison.names[i].conditions)
                top = std::max(top, row.sizes[0].figures.mean.value_or(-1.0));
            return top;
        };
        std::stable_sort(charted.begin(), charted.end(),
                         [&](std::size_t a, std::size_t b) { return largest(a) > largest(b); });
        // Only the first kChartNames indices remain, in descending order; with 50 names, the 10
        // smallest are not charted.
        charted.resize(kChartNames);
        title += " (the " + std::to_string(kChartNames) + " largest means)";
    }
    const std::size_t columns = table.widths.size();
    // The copy starts after one empty column: with 20 table columns and 2 conditions, names go in
    // column 21 and figures in 22 to 27, and the width vector's 28 entries cover every one of
    // them.
    const auto name_col = static_cast<lxw_col_t>(columns + 1);
    Sheet copy{table.sheet, table.number, {}, std::vector<ColumnWidth>(columns + 2 + 3 * k)};
    cells.header(copy, 0, name_col, "Charted AOI Name");
    for (std::size_t c = 0; c < k; ++c) {
        // Condition c takes three columns from name_col + 1 + 3c: mean, SD and n, so each SD
        // column sits right after its mean.
        const auto col = static_cast<lxw_col_t>(name_col + 1 + 3 * c);
        cells.header(copy, 0, col, "Mean Area (%) " + comparison.conditions[c]);
        cells.header(copy, 0, col + 1, "SD Area (%) " + comparison.conditions[c]);
        cells.header(copy, 0, col + 2, "N " + comparison.conditions[c]);
    }
    for (std::size_t i = 0; i < charted.size(); ++i) {
        const NameConditions& name = comparison.names[charted[i]];
        const auto r = static_cast<lxw_row_t>(i + 1);
        if (!name.aoi_name.empty()) cells.text(copy, r, name_col, name.aoi_name);
        for (std::size_t c = 0; c < k; ++c) {
            const SizeFigures& f = name.conditions[c].sizes[0].figures;
            const auto col = static_cast<lxw_col_t>(name_col + 1 + 3 * c);
            if (f.mean) cells.number(copy, r, col, *f.mean, true);
            if (f.sd) cells.number(copy, r, col + 1, *f.sd, true);
            // n is written even where the mean or SD is absent and leaves a blank cell.
            cells.number(copy, r, col + 2, static_cast<double>(f.n), false);
        }
    }
    cells.fit_columns(copy, name_col);

    lxw_chart* chart = workbook_add_chart(cells.workbook(), LXW_CHART_COLUMN);
    if (chart == nullptr) fail("cannot add the chart", LXW_ERROR_MEMORY_MALLOC_FAILED);
    const std::string sheet_name = encode_utf8(kConditionsSheet);
    const std::string quoted = "'" + sheet_name + "'";
    // Zero-based rows 1 to last lie below the copy's header row; the text ranges below use
    // one-based rows, hence "$2" and last + 1.
    const auto last = static_cast<lxw_row_t>(charted.size());
    std::vector<std::string> ranges;
    // The library copies each label's text.
    std::vector<std::string> label_texts;
    // Reserving room for every label means no push_back reallocates, so each data() pointer taken
    // below stays valid while its series is labelled.
    label_texts.reserve(k * charted.size());
    // top tracks the highest mean plus SD over every charted bar of every condition, so the axis
    // can reach above the tallest error bar.
    double top = 0.0;
    for (std::size_t c = 0; c < k; ++c) {
        const auto col = static_cast<lxw_col_t>(name_col + 1 + 3 * c);
        // One series per condition, all sharing the copied names as categories, gives bars
        // clustered by name.
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        if (series == nullptr) fail("cannot add the chart", LXW_ERROR_MEMORY_MALLOC_FAILED);
        chart_series_set_categories(series, sheet_name.c_str(), 1, name_col, last, name_col);
        chart_series_set_values(series, sheet_name.c_str(), 1, col, last, col);
        chart_series_set_name(series, comparison.conditions[c].c_str());
        chart_series_set_error_bars(series->y_error_bars, LXW_CHART_ERROR_BAR_TYPE_FIXED, 1);
        // With 3 charted names and this condition's SD in column E, this is the quoted sheet name
        // followed by !$E$2:$E$4.
        ranges.push_back(quoted + "!$" + column_letters(col + 1) + "$2:$" + column_letters(col + 1) + "$" +
                         std::to_string(last + 1));
        // pointers ends with a nullptr, which marks the end of the list that
        // chart_series_set_labels_custom reads.
        std::vector<lxw_chart_data_label> labels(charted.size() + 1);
        std::vector<lxw_chart_data_label*> pointers;
        for (std::size_t i = 0; i < charted.size(); ++i) {
            const SizeFigures& f = comparison.names[charted[i]].conditions[c].sizes[0].figures;
            if (f.mean) top = std::max(top, *f.mean + f.sd.value_or(0.0));
            label_texts.push_back("n = " + std::to_string(f.n));
            labels[i].value = label_texts.back().data();
            pointers.push_back(&labels[i]);
        }
        pointers.push_back(nullptr);
        chart_series_set_labels(series);
        // Each label, "n = " and the bar's count, sits inside its bar at the base.
        chart_series_set_labels_position(series, LXW_CHART_LABEL_POSITION_INSIDE_BASE);
        check(chart_series_set_labels_custom(series, pointers.data()), "cannot label the chart");
    }
    chart_title_set_name(chart, title.c_str());
    chart_axis_set_name(chart->x_axis, "AOI name");
    chart_axis_set_name(chart->y_axis, "Mean Area (%) ± SD");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    // With no positive finite top, as when every mean is absent, the axis range is left to the
    // spreadsheet program.
    if (top > 0.0 && std::isfinite(top)) {
        chart_axis_set_min(chart->y_axis, 0.0);
        // round_value_above turns a top of 37 into 40.
        chart_axis_set_max(chart->y_axis, round_value_above(top));
    }
    lxw_chart_options options{};
    options.x_scale = 2.0;
    options.y_scale = 1.5;
    // name_col + 3k is the last copied column, so the chart starts at row 1 after one more empty
    // column.
    check(worksheet_insert_chart_opt(table.sheet, 1, static_cast<lxw_col_t>(name_col + 2 + 3 * k), chart,
                                     &options),
          "cannot place the chart");
    // One range per condition, in series order.
    return ranges;
}

}  // namespace

void ResultsWorkbook::reserve_conditions_sheet() {
    impl_->step([&] { impl_->names.reserve(kConditionsSheet); });
}

void ResultsWorkbook::add_conditions_sheet(const ConditionComparison& comparison, bool degrees) {
    impl_->step([&] {
        // figure_columns marks where the conditions' columns end and the comparison's begin.
        std::vector<std::string> headers = condition_headers(degrees);
        const std::size_t figure_columns = headers.size();
        for (std::string& text : comparison_columns()) headers.push_back(std::move(text));
        SheetCells& cells = *impl_->cells;
        Sheet sheet = cells.add_sheet(encode_utf8(kConditionsSheet), headers.size());
        worksheet_set_landscape(sheet.sheet);
        worksheet_fit_to_pages(sheet.sheet, 1, 0);
        lxw_format* bold = cells.header_format();
        for (std::size_t c = 0; c < headers.size(); ++c)
            cells.header(sheet, 0, static_cast<lxw_col_t>(c), headers[c]);
        const std::size_t room = impl_->sheet_rows - 1;
        // Each name takes one row per condition plus its comparison row, and only whole names are
        // written: with 10 rows of room and 3 conditions, 2 names fit and 2 rows stay empty.
        const std::size_t per_name = comparison.conditions.size() + 1;
        const std::size_t names = std::min(comparison.names.size(), room / per_name);
        lxw_row_t r = 0;
        for (std::size_t n = 0; n < names; ++n) {
            const NameConditions& name = comparison.names[n];
            for (const ConditionRow& row : name.conditions) {
                ++r;
                const std::vector<std::string> fields = condition_fields(name.aoi_name, row, degrees);
                if (!name.aoi_name.empty()) cells.text(sheet, r, 0, name.aoi_name);
                cells.text(sheet, r, 1, row.condition);
                lxw_col_t col = 2;
                // The counts of files and missing_from follow the name and the condition.
                for (const std::int64_t count : {row.files, row.missing_from})
                    cells.number(sheet, r, col++, static_cast<double>(count), false);
                // For each size: n, then mean, SD, the confidence bounds, median, min and max; an
                // absent figure leaves its cell blank but still advances col, so later figures
                // keep their columns.
                for (std::size_t s = 0; s < condition_sizes(degrees); ++s) {
                    const ConditionFigures& size = row.sizes[s];
                    cells.number(sheet, r, col++, static_cast<double>(size.figures.n), false);
                    for (const std::optional<double>* figure :
                         {&size.figures.mean, &size.figures.sd, &size.ci_low, &size.ci_high,
                          &size.figures.median, &size.figures.min, &size.figures.max}) {
                        if (*figure) cells.number(sheet, r, col, **figure, true);
                        ++col;
                    }
                }
            }
            // The comparison row: bold, its figures unrounded in the general format.
            ++r;
            // Formatting the whole row at the default height makes bold apply to its cells that
            // have no format of their own.
            check(worksheet_set_row(sheet.sheet, r, LXW_DEF_ROW_HEIGHT, bold), "cannot set a row's format");
            if (!name.aoi_name.empty()) cells.text(sheet, r, 0, name.aoi_name, bold);
            cells.text(sheet, r, 1, compared_conditions_text(name.conditions), bold);
            const ComparisonRow& c = name.comparison;
            // The comparison's ratio sits in the first column after the conditions' figures,
            // followed by the test name, statistic, two degrees of freedom, p and an optional
            // note.
            auto col = static_cast<lxw_col_t>(figure_columns);
            if (c.ratio) cells.number(sheet, r, col, *c.ratio, false);
            cells.text(sheet, r, ++col, c.test, bold);
            // col advances before each check, so an absent figure still takes its column.
            for (const std::optional<double>* figure : {&c.statistic, &c.df1, &c.df2, &c.p}) {
                ++col;
                if (*figure) cells.number(sheet, r, col, **figure, false);
            }
            if (!c.note.empty()) cells.text(sheet, r, ++col, c.note, bold);
        }
        cells.fit_columns(sheet);
        // The chart is added only when at least one name was written; its SD ranges are stored
        // under the chart's part name, numbered by the workbook's running chart count.
        if (names > 0) {
            std::vector<std::string> ranges = add_conditions_chart(cells, sheet, comparison);
            impl_->patches.error_bars["xl/charts/chart" + std::to_string(++impl_->charts) + ".xml"] =
                std::move(ranges);
        }
        // Left-out rows are counted in whole names, per_name rows each.
        log_rows_left_out(kConditionsSheet, (comparison.names.size() - names) * per_name);
    });
}

}  // namespace qo
