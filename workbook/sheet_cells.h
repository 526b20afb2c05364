#pragma once
// Writing a sheet's cells: text made safe for the format, numbers in the
// figures' format, each column as wide as what it shows, and the cells whose
// numbers the library would store inexactly noted for the finished file.

#include <xlsxwriter.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "finished_archive.h"
#include "result_table_columns.h"

namespace qo {

[[noreturn]] void fail(const std::string& what, lxw_error error);  // throws WorkbookError
void check(lxw_error error, const char* what);

// The widest cell of one column, tracked while its cells are written; numbers
// in the figure format are measured once at the end from the largest magnitude.
struct ColumnWidth {
    std::size_t text = 0;  // text cells, headers and general-format numbers
    double largest = 0.0;  // magnitude of the largest figure-format number
    bool negative = false;
    bool figures = false;

    void number(double value);
    // In characters, capped.
    std::size_t characters(std::int64_t places) const;
};

// One sheet: its number among the workbook's sheets (the library names its
// part sheet{number}.xml), its columns and their widths so far.
struct Sheet {
    lxw_worksheet* sheet = nullptr;
    int number = 0;
    std::vector<const ResultColumn*> columns;
    std::vector<ColumnWidth> widths;
};

// "A", ..., "Z", "AA", ...
std::string column_letters(lxw_col_t col);

// The cells of every sheet of one workbook.
class SheetCells {
public:
    // Adds the bold header format and the figures' format for `places` decimals.
    SheetCells(lxw_workbook* workbook, std::int64_t places);

    lxw_workbook* workbook() const { return workbook_; }
    lxw_format* header_format() const { return header_; }
    // The exact texts to put into the finished file, by sheet number.
    std::map<int, ExactCells>& exact_cells() { return exact_cells_; }

    Sheet add_sheet(const std::string& name, std::size_t columns);
    Sheet start_sheet(const std::string& name, std::vector<const ResultColumn*> columns);

    void text(Sheet& s, lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format = nullptr);
    // A bold header cell, counted a character wider.
    void header(Sheet& s, lxw_row_t row, lxw_col_t col, std::string_view text);
    // Non-finite values cannot be numeric cells; they are stored as the text
    // the results table shows. Figures get the figure format, unless it would
    // hide a digit of the value (rounded with other places, as when the setting
    // changed during the batch); other numbers stay general.
    void number(Sheet& s, lxw_row_t row, lxw_col_t col, double value, bool is_figure);
    // A figure that was not computed, and empty text, leave the cell empty.
    void value(Sheet& s, lxw_row_t row, lxw_col_t col, const CellValue& value, bool is_figure);
    void headers(Sheet& s);
    void row(Sheet& s, lxw_row_t row, const CellSource& source);
    // Each column from `first` on as wide as its header and its widest value, plus a margin.
    void fit_columns(const Sheet& s, std::size_t first = 0);

private:
    lxw_workbook* workbook_;
    lxw_format* header_ = nullptr;
    lxw_format* figure_ = nullptr;  // null for the general format
    std::int64_t places_;           // "decimal_places" when the workbook was started
    int sheet_count_ = 0;           // the library numbers sheet parts from 1, in order
    std::map<int, ExactCells> exact_cells_;
};

}  // namespace qo
