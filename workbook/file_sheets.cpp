// The per-file sheets and "Summary".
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

namespace qo {

// Writes a file's AOI rows under a unique sheet name, one row per AOI below the header row, with
// row i going to sheet row i + 1.
void ResultsWorkbook::add_file_sheet(const std::string& file_name, const std::vector<AoiRow>& rows,
                                     const FileCoverage* coverage) {
    // Returns before impl_->step, so an empty file neither takes a sheet name nor adds a sheet.
    if (rows.empty()) return;
    impl_->step([&] {
        // Row i reads coverage->aois[i], so a size mismatch would index past the end; it is
        // rejected before any sheet is started.
        if (coverage != nullptr && coverage->aois.size() != rows.size())
            throw WorkbookError("coverage of " + file_name + " does not match its rows");
        const std::int64_t max_length = setting(kSheetNameMaxLength);
        auto sheet = impl_->cells->start_sheet(
            impl_->names.unique(file_name, max_length),
            table_columns(aoi_columns(), coverage != nullptr, rows.front().visual_angle.has_value()));
        impl_->cells->headers(sheet);
        // One file's surplus must not cost the whole batch its workbook.
        const std::size_t fitting = std::min<std::size_t>(rows.size(), impl_->sheet_rows - 1);
        for (std::size_t i = 0; i < fitting; ++i) {
            const AoiRow& aoi = rows[i];
            const CellSource source{
                aoi.file_name, {},     i, &aoi, coverage != nullptr ? &coverage->aois[i] : nullptr,
                nullptr,       nullptr};
            impl_->cells->row(sheet, static_cast<lxw_row_t>(i + 1), source);
        }
        impl_->cells->fit_columns(sheet);
        // The cut is logged after the rows are written, as one line giving the count left out.
        if (const std::size_t left_out = rows.size() - fitting; left_out > 0) {
            log_error("Too many AOIs for one sheet in file: " + file_name + " (" + std::to_string(left_out) +
                      (left_out == 1 ? " row" : " rows") + " left out)");
        }
    });
}

// Builds "Summary" with one row per image and, when coverage is given, coverage[i] for row i.
void ResultsWorkbook::add_summary_sheet(const std::vector<SummaryRow>& rows,
                                        const std::vector<const FileCoverage*>& coverage) {
    impl_->step([&] {
        if (!coverage.empty() && coverage.size() != rows.size())
            throw WorkbookError("coverage does not match the summary rows");
        // As on file sheets, the degree columns follow the first row's stimulus.
        const bool degrees = !rows.empty() && rows.front().stimulus.has_value();
        auto sheet = impl_->cells->start_sheet("Summary",
                                               table_columns(summary_columns(), !coverage.empty(), degrees));
        // The sheet is started before this check, so "Summary" exists even with no rows.
        if (rows.empty()) return;  // no result at all: an empty sheet, no header row
        impl_->cells->headers(sheet);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const CellSource source{
                rows[i].image, {}, i, nullptr, nullptr, &rows[i], coverage.empty() ? nullptr : coverage[i]};
            impl_->cells->row(sheet, static_cast<lxw_row_t>(i + 1), source);
        }
        impl_->cells->fit_columns(sheet);
    });
}

}  // namespace qo
