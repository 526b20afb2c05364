/*
 * Writes cells into libxlsxwriter worksheets and measures each column as it goes, so that
 * fit_columns can size it afterwards. The expected order is to construct SheetCells, which adds
 * the header and figure formats, then add_sheet or start_sheet, then headers and one row call per
 * row, and fit_columns last. Every finite number is also checked for needing 17 significant
 * digits; such cells are collected in exact_cells_ by sheet number and A1 reference. Library
 * errors go through check and fail, which throw WorkbookError.
 */
#include "sheet_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>

#include "number_text.h"
#include "results_workbook.h"
#include "workbook_text.h"

namespace qo {

namespace {

// Sheet rows counted elsewhere must match the library's row limit.
static_assert(kSheetRows == LXW_ROW_MAX);

constexpr std::size_t kMaxColumnWidth = 60;      // characters
constexpr std::int64_t kMaxFixedPlaces = 15;     // beyond this, figures keep the general format
constexpr std::size_t kGeneralNumberWidth = 11;  // the most a general-format number shows

// "0" for 0 places or fewer, "0.0" for 1, "0.00" for 2, ...; empty for the
// general format.
std::string figure_number_format(std::int64_t places) {
    // More than 15 places gives the general format, and the constructor then leaves figure_ null.
    // For example, 3 places gives "0.000".
    if (places > kMaxFixedPlaces) return {};
    if (places <= 0) return "0";
    return "0." + std::string(static_cast<std::size_t>(places), '0');
}

// libxlsxwriter stores numbers with 16 significant digits ("%.16G"). A double
// whose shortest round-trip text needs 17 would come back as a neighbouring
// double, so such cells are noted while writing and their stored text is put
// right in the finished file.
// The shortest text that reads back as `value`, or empty when 16 digits do.
std::string exact_text_if_needed(double value) {
    char buf[64];
    // Shortest round-trip text in scientific form, so the mantissa digits are the significant
    // digits. For example, "1.2345e+02" has 5.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto mantissa = text.substr(0, text.find('e'));
    const auto digits =
        std::count_if(mantissa.begin(), mantissa.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Up to 16 digits, the library's %.16G text already reads back as the same double.
    if (digits <= 16) return {};
    const auto shortest =
        std::to_chars(buf, buf + sizeof buf, value);  // fixed or exponent, whichever is shorter
    return std::string(buf, shortest.ptr);
}

std::string cell_reference(lxw_row_t row, lxw_col_t col) {
    // Rows are 0-based, so (0, 0) is "A1".
    return column_letters(col) + std::to_string(row + 1);
}

}  // namespace

[[noreturn]] void fail(const std::string& what, lxw_error error) {
    throw WorkbookError(what + ": " + lxw_strerror(error));
}

void check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR) fail(what, error);
}

// Only numbers written in the figure format are recorded here; characters measures them later from
// the largest magnitude.
void ColumnWidth::number(double value) {
    figures = true;
    largest = std::max(largest, std::fabs(value));
    negative = negative || value < 0;
}

std::size_t ColumnWidth::characters(std::int64_t places) const {
    std::size_t widest = text;
    if (figures) {
        // Magnitudes below 10, 0 included, count as one digit. For example, -1234.5 with 2 places
        // gives 4 digits, plus 3 for ".00", plus 1 for the sign, which is 8.
        const double digits = largest < 10 ? 1 : std::floor(std::log10(largest)) + 1;
        std::size_t shown = digits >= kMaxColumnWidth ? kMaxColumnWidth : static_cast<std::size_t>(digits);
        if (places > 0) shown += 1 + static_cast<std::size_t>(places);
        widest = std::max(widest, shown + (negative ? 1 : 0));
    }
    // The text width and the number width are both capped at 60 characters.
    return std::min(widest, kMaxColumnWidth);
}

std::string column_letters(lxw_col_t col) {
    std::string letters;
    // Bijective base 26: col 25 gives n=26 and "Z". Col 26 gives n=27, so (27-1)%26=0 yields 'A',
    // then n=1 yields another 'A', giving "AA".
    for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

SheetCells::SheetCells(lxw_workbook* workbook, std::int64_t places) : workbook_(workbook), places_(places) {
    header_ = workbook_add_format(workbook_);
    if (header_ == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
    format_set_bold(header_);
    // The figure format exists only when figure_number_format gives a format, that is, for at most
    // 15 places.
    if (const std::string format = figure_number_format(places_); !format.empty()) {
        figure_ = workbook_add_format(workbook_);
        if (figure_ == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
        format_set_num_format(figure_, format.c_str());
    }
}

Sheet SheetCells::add_sheet(const std::string& name, std::size_t columns) {
    // The name is validated first, so an invalid name throws with the name in the message before
    // any sheet is added.
    check(workbook_validate_sheet_name(workbook_, name.c_str()), ("sheet name \"" + name + "\"").c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (sheet == nullptr) fail("cannot add sheet \"" + name + "\"", LXW_ERROR_MEMORY_MALLOC_FAILED);
    // Pre-incremented, so the first sheet added here is number 1. The widths vector has one entry
    // per column, and callers must keep col below this count.
    return Sheet{sheet, ++sheet_count_, {}, std::vector<ColumnWidth>(columns)};
}

Sheet SheetCells::start_sheet(const std::string& name, std::vector<const ResultColumn*> columns) {
    Sheet s = add_sheet(name, columns.size());
    s.columns = std::move(columns);
    return s;
}

void SheetCells::text(Sheet& s, lxw_row_t row, lxw_col_t col, std::string_view text, lxw_format* format) {
    std::size_t width = 0;
    check(worksheet_write_string(s.sheet, row, col, cell_text(text, width).c_str(), format),
          "cannot write a cell");
    // The widest text of a column is the largest display width measured by cell_text.
    std::size_t& widest = s.widths[col].text;
    widest = std::max(widest, width);
}

void SheetCells::header(Sheet& s, lxw_row_t row, lxw_col_t col, std::string_view text) {
    this->text(s, row, col, text, header_);
    // Adds one to the column's text width as it stands after this cell.
    s.widths[col].text += 1;  // bold text runs wider
}

void SheetCells::number(Sheet& s, lxw_row_t row, lxw_col_t col, double value, bool is_figure) {
    // NaN and infinities are written as text, with no format.
    if (!std::isfinite(value)) return text(s, row, col, number_text(value));
    // The figure format is used only when rounding to places_ (negative taken as 0) leaves the
    // value unchanged. For example, with 2 places 1.23 qualifies, but 1.234 stays in the general
    // format.
    const bool shown_whole = is_figure && figure_ != nullptr &&
                             round_to_places(value, std::max<std::int64_t>(places_, 0)) == value;
    lxw_format* format = shown_whole ? figure_ : nullptr;
    check(worksheet_write_number(s.sheet, row, col, value, format), "cannot write a cell");
    std::string exact = exact_text_if_needed(value);
    ColumnWidth& width = s.widths[col];
    if (format != nullptr) {
        width.number(value);
    } else {
        // General-format numbers are measured by the text they store, capped at 11 characters.
        const std::size_t shown =
            std::min(exact.empty() ? number_text(value).size() : exact.size(), kGeneralNumberWidth);
        width.text = std::max(width.text, shown);
    }
    // Recorded for every finite number that needs 17 digits, whatever its format.
    if (!exact.empty()) exact_cells_[s.number][cell_reference(row, col)] = std::move(exact);
}

void SheetCells::value(Sheet& s, lxw_row_t row, lxw_col_t col, const CellValue& value, bool is_figure) {
    // An empty text, or any alternative other than text, int64 or double, writes nothing.
    if (const auto* text = std::get_if<std::string_view>(&value)) {
        if (!text->empty()) this->text(s, row, col, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        // Integers are written as doubles.
        number(s, row, col, static_cast<double>(*integer), is_figure);
    } else if (const auto* number = std::get_if<double>(&value)) {
        this->number(s, row, col, *number, is_figure);
    }
}

void SheetCells::headers(Sheet& s) {
    for (std::size_t col = 0; col < s.columns.size(); ++col)
        header(s, 0, static_cast<lxw_col_t>(col), s.columns[col]->header);
}

void SheetCells::row(Sheet& s, lxw_row_t row, const CellSource& source) {
    for (std::size_t col = 0; col < s.columns.size(); ++col) {
        const ResultColumn& column = *s.columns[col];
        // Each column takes its value from the same source; only columns of kind figure may get
        // the figure format.
        value(s, row, static_cast<lxw_col_t>(col), column.value(source), column.kind == ValueKind::figure);
    }
}

void SheetCells::fit_columns(const Sheet& s, std::size_t first) {
    for (std::size_t col = first; col < s.widths.size(); ++col) {
        // One character of margin is added, and the total is capped at 60 again. For example, a
        // measured width of 60 stays 60.
        const double width =
            static_cast<double>(std::min(s.widths[col].characters(places_) + 1, kMaxColumnWidth));
        check(worksheet_set_column(s.sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width,
                                   nullptr),
              "cannot set a column width");
    }
}

}  // namespace qo
