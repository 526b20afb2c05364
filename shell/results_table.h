#pragma once
// The results table: a model holding every row once, in insertion order (the
// index is the row identifier), and a permutation giving the display order, so
// sorting 40,000 rows moves integers, not rows.

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTableView>
#include <optional>
#include <string_view>
#include <vector>

#include "aoi_analysis.h"

class QPushButton;
class QWidget;

namespace qo {

// One row's cell texts, one per shown column.
using TableCells = std::vector<QString>;

// The headings: "File Name", "AOI Name", "Surface Area (px)", "Area (%)", and
// with coverage checks "Region Area (px)" and "Geometry", and with the viewing
// geometry set "Width (°)", "Height (°)" and "Solid Angle (deg²)", and with the
// accuracy check "Gap (°)" and "Accuracy Check".
QStringList table_column_titles(bool coverage_checks = false, bool degrees = false, bool accuracy = false);

// A cell's text from UTF-8, a NUL shown as U+FFFD as the workbook and CSV
// write it (the table would show nothing, and Copy Results paste a raw NUL).
QString table_cell_text(std::string_view utf8);

// Cell texts of one row: texts as they are, numbers as number text, a figure
// that was not computed empty. With `coverage` (the row's figures of a batch
// that checked coverage) also the coverage columns; with sizes in degrees in the
// row, those too, and the accuracy check's with it in the row.
TableCells table_cells(const AoiRow& row, const AoiCoverage* coverage = nullptr);

// The number a cell's whole text reads as: optional blanks, optional sign,
// digits with an optional point and fraction, an optional exponent, or
// inf / infinity / nan in any case. Empty when the text is not such a number.
std::optional<double> cell_number(QStringView text);

// Three-way comparison of two texts by Unicode code point (case-sensitive).
int compare_code_points(const QString& a, const QString& b);

class ResultsTable : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ResultsTable(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Removes every row, then inserts `rows` in order; identifiers restart.
    // The columns become those of a batch with or without coverage checks.
    void replace_rows(std::vector<TableCells> rows, bool coverage_checks = false, bool degrees = false,
                      bool accuracy = false);
    // The same with columns of the caller's: `titles` are the headings, and
    // each row holds one cell per title.
    void replace_rows(QStringList titles, std::vector<TableCells> rows);

    int column_count() const { return static_cast<int>(titles_.size()); }

    int row_count() const { return static_cast<int>(order_.size()); }
    // Cells of the row shown at `display_row`.
    const TableCells& row_cells(int display_row) const { return rows_[order_[display_row]]; }
    // Identifier of the row shown at `display_row` (insertion order).
    int row_id(int display_row) const { return order_[display_row]; }

    // Reorders the display: by the column's sort keys, then by identifier;
    // descending is the exact reverse of ascending. Selection follows the rows.
    void sort_rows(int column, bool descending);

    // The column of the last sort and its direction; -1 while the rows are in
    // insertion order (at start and after replace_rows).
    int sorted_column() const { return sorted_column_; }
    bool sorted_descending() const { return sorted_descending_; }

    // The direction the column's heading sorts in on its next click.
    bool next_descending(int column) const { return next_descending_[static_cast<std::size_t>(column)]; }
    void set_next_descending(int column, bool descending) {
        next_descending_[static_cast<std::size_t>(column)] = descending;
    }

    // Header line, then the rows in display order joined by tabs and line breaks.
    QString clipboard_text() const;

private:
    QStringList titles_ = table_column_titles();
    std::vector<TableCells> rows_;
    std::vector<int> order_;
    std::vector<bool> next_descending_ = std::vector<bool>(static_cast<std::size_t>(titles_.size()));
    int sorted_column_ = -1;
    bool sorted_descending_ = false;
};

// Sorts the column, then sets its heading to sort the opposite way next time.
void sort_treeview(ResultsTable& table, int column, bool descending);

// Puts the table on the clipboard as tab-separated text and confirms with "Copied".
void copy_to_clipboard(QWidget* parent, const ResultsTable& table);

// Makes `view` show `table` the way the results table is shown: a heading
// click sorts as sort_treeview does, and `copy` and Ctrl+C in the view copy as
// copy_to_clipboard does, its confirmation shown over `parent`.
class ResultsView;
void connect_table(QWidget* parent, ResultsView* view, ResultsTable* table, QPushButton* copy);

// The heading row of a results view. Its sort arrow points up for an ascending
// sort and down for a descending one, in every style: Qt draws an ascending
// sort's arrow pointing down, which most readers take for descending.
class ResultsHeader : public QHeaderView {
public:
    explicit ResultsHeader(QWidget* parent = nullptr) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const override;
};

// The table's view: stretching left-aligned columns, heading row only,
// multiple row selection; Ctrl+C copies like "Copy Results". The heading's
// sort arrow shows the ResultsTable's last sort; the view never sorts itself.
class ResultsView : public QTableView {
    Q_OBJECT

public:
    explicit ResultsView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

signals:
    void copy_requested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_sort_indicator();
};

}  // namespace qo
