/*
 * Turns batch results into displayed text and backs the results table with a model that stores
 * each row once and shows it through a permutation of row identifiers. Sorting reads each cell as
 * a number when cell_number accepts its whole text, otherwise as text compared by code point, and
 * rewrites only that permutation while moving persistent indexes with their rows. ResultsView
 * never sorts itself: header clicks reach sort_rows through connect_table, and the view redraws
 * its arrow from the model's sorted_column after each layout change or reset. Copying joins the
 * displayed order into tab-separated text, quoting cells that would otherwise split.
 */
#include "results_table.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QStyleOption>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "number_text.h"
#include "prompts.h"
#include "result_table_columns.h"

namespace qo {

QStringList table_column_titles(bool coverage_checks, bool degrees, bool accuracy) {
    QStringList titles;
    // Header bytes are decoded with their explicit length, so a header needs no terminating NUL.
    for (const ResultColumn* column : table_columns(aoi_columns(), coverage_checks, degrees, accuracy))
        titles << QString::fromUtf8(column->header.data(), static_cast<qsizetype>(column->header.size()));
    return titles;
}

QString table_cell_text(std::string_view utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    text.replace(QChar(u'\0'), QChar::ReplacementCharacter);
    return text;
}

TableCells table_cells(const AoiRow& row, const AoiCoverage* coverage) {
    // By coverage checks, then sizes in degrees, then the accuracy check (which
    // comes only with the sizes in degrees).
    static const std::vector<const ResultColumn*> layouts[2][3] = {
        {table_columns(aoi_columns(), false, false), table_columns(aoi_columns(), false, true),
         table_columns(aoi_columns(), false, true, true)},
        {table_columns(aoi_columns(), true, false), table_columns(aoi_columns(), true, true),
         table_columns(aoi_columns(), true, true, true)}};
    // The accuracy check wins over the sizes in degrees: a row with both uses layout 2, one with
    // only visual_angle uses 1, and one with neither uses 0; a non-null coverage selects the
    // second set.
    const auto& columns = layouts[coverage != nullptr][row.accuracy ? 2 : row.visual_angle ? 1 : 0];
    // Only the file name, the row and its coverage are filled in; the other members stay empty,
    // zero or null.
    const CellSource source{row.file_name, {}, 0, &row, coverage, nullptr, nullptr};
    TableCells cells;
    cells.reserve(columns.size());
    for (const ResultColumn* column : columns)
        cells.push_back(table_cell_text(cell_display_text(column->value(source))));
    return cells;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `word` must already be lowercase: equals_lower("INF", "inf") is true,
// but equals_lower("inf", "INF") is false.
bool equals_lower(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != word[i]) return false;
    return true;
}

// A decimal text too large or too small for a double reads as inf or 0, as
// its decimal exponent says (positive for overflow, negative for underflow).
double out_of_range_value(std::string_view body, bool negative) {
    // Leading zeros count toward nothing; after the first nonzero digit, only digits before the
    // point count. For "00123.4e400" integer_digits is 3; for "0.0012e-400" fraction_zeros is 2
    // and integer_digits stays 0.
    long long integer_digits = 0, fraction_zeros = 0;
    bool point = false, nonzero = false;
    std::size_t i = 0;
    for (; i < body.size() && (is_digit(body[i]) || body[i] == '.'); ++i) {
        const char c = body[i];
        if (c == '.') {
            point = true;
        } else if (!nonzero && c == '0') {
            if (point) ++fraction_zeros;
        } else {
            nonzero = true;
            if (!point) ++integer_digits;
        }
    }
    long long exponent = 0;
    if (i < body.size()) {  // 'e' or 'E', validated by the caller
        ++i;
        bool exponent_negative = false;
        if (body[i] == '+' || body[i] == '-') exponent_negative = body[i++] == '-';
        for (; i < body.size(); ++i)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
        if (exponent_negative) exponent = -exponent;
    }
    // Worked: "123e400" gives 3 + 400 = 403, so inf; "0.0012e-400" gives -2 - 400 = -402, so 0.
    const long long magnitude = (integer_digits > 0 ? integer_digits : -fraction_zeros) + exponent;
    const double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

}  // namespace

std::optional<double> cell_number(QStringView text) {
    text = text.trimmed();
    // Blanks around the number are dropped first; the length cap bounds the ASCII copy made below.
    if (text.isEmpty() || text.size() > 4096) return std::nullopt;
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        // Any non-ASCII character, such as a full-width digit or a Unicode minus, makes the cell
        // sort as text.
        if (c.unicode() > 0x7f) return std::nullopt;
        ascii.push_back(static_cast<char>(c.unicode()));
    }

    std::string_view body = ascii;
    bool negative = false;
    // The sign is taken off here and applied at the end, because std::from_chars rejects a leading
    // '+'.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_lower(body, "inf") || equals_lower(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_lower(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] | . digits, then an optional exponent: nothing else.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    // A bare "." or an exponent with no mantissa, such as "e5", is not a number; ".5" and "5."
    // are.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < body.size() && is_digit(body[i])) ++i;
        // "1e" and "1e+" are rejected: an exponent marker needs at least one digit.
        if (i == exponent_start) return std::nullopt;
    }
    // Trailing text rejects the cell: "12 px" and "0x1f" both sort as text.
    if (i != body.size()) return std::nullopt;

    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // "1e999" reads as inf and "1e-999" as 0, so such cells still sort among the numbers instead
    // of among the texts.
    if (ec == std::errc::result_out_of_range) return out_of_range_value(body, negative);
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return negative ? -value : value;
}

namespace {

// Maps a UTF-16 unit so that unit order equals code point order: surrogates
// (supplementary planes) sort after every other basic-plane unit.
inline char16_t code_point_rank(char16_t unit) {
    // Units 0xd800 to 0xdfff move up to 0xf800 to 0xffff, and units 0xe000 to 0xffff move down to
    // 0xd800 to 0xf7ff. For example, the high surrogate 0xd83d becomes 0xf83d and outranks U+FFFD
    // (0xf7fd), matching U+1F600 > U+FFFD, which a raw unit comparison gets backwards.
    if (unit >= 0xd800) return static_cast<char16_t>(unit >= 0xe000 ? unit - 0x800 : unit + 0x2000);
    return unit;
}

}  // namespace

int compare_code_points(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ua = pa[i].unicode();
        const char16_t ub = pb[i].unicode();
        if (ua != ub) return code_point_rank(ua) < code_point_rank(ub) ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter one comes first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

ResultsTable::ResultsTable(QObject* parent) : QAbstractTableModel(parent) {}

int ResultsTable::rowCount(const QModelIndex& parent) const {
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int ResultsTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count();
}

QVariant ResultsTable::data(const QModelIndex& index, int role) const {
    // An index outside the current rows or columns yields an empty QVariant instead of reading out
    // of bounds.
    if (!index.isValid() || index.row() >= row_count() || index.column() >= column_count()) return {};
    // The display row goes through order_, so the view sees the sorted order while rows_ stays in
    // insertion order.
    if (role == Qt::DisplayRole) return row_cells(index.row())[static_cast<std::size_t>(index.column())];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant ResultsTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= column_count()) return {};
    if (role == Qt::DisplayRole) return titles_[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

void ResultsTable::replace_rows(std::vector<TableCells> rows, bool coverage_checks, bool degrees,
                                bool accuracy) {
    replace_rows(table_column_titles(coverage_checks, degrees, accuracy), std::move(rows));
}

void ResultsTable::replace_rows(QStringList titles, std::vector<TableCells> rows) {
    beginResetModel();
    titles_ = std::move(titles);
    // Columns both layouts share keep their next direction.
    next_descending_.resize(static_cast<std::size_t>(titles_.size()), false);
    rows_ = std::move(rows);
    // Every row holds one cell per column, so no reader checks.
    for (TableCells& row : rows_) row.resize(static_cast<std::size_t>(titles_.size()));
    order_.resize(rows_.size());
    // Identity permutation: display position equals identifier until the next sort.
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    sorted_column_ = -1;  // the new rows come in batch order, sorted by nothing
    endResetModel();
}

void ResultsTable::sort_rows(int column, bool descending) {
    // A column outside the current titles is ignored and leaves the display unchanged.
    if (column < 0 || column >= column_count()) return;
    struct Key {
        int kind;  // 0 number, 1 nan, 2 text
        double number;
        const QString* text;
        int id;
    };
    std::vector<Key> keys;
    keys.reserve(order_.size());
    for (const int id : order_) {
        // Each cell is parsed once per sort, not once per comparison.
        const QString& cell = rows_[static_cast<std::size_t>(id)][static_cast<std::size_t>(column)];
        const std::optional<double> number = cell_number(cell);
        if (!number)
            keys.push_back({2, 0.0, &cell, id});
        else if (std::isnan(*number))
            keys.push_back({1, 0.0, nullptr, id});
        else
            keys.push_back({0, *number, nullptr, id});
    }
    // Numbers by value (nan after every other number), then texts by code
    // point; equal keys by identifier, so the order is total.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        // Equal numbers, and every pair of nan keys, fall through to the identifier.
        if (a.kind == 0 && a.number != b.number) return a.number < b.number;
        if (a.kind == 2) {
            const int c = compare_code_points(*a.text, *b.text);
            if (c != 0) return c < 0;
        }
        // Identifiers are unique, so no two keys tie and the ordering is strict and total.
        return a.id < b.id;
    });
    // Reversing the whole list puts texts first, then nan, then numbers from largest; tied values
    // come out in descending identifier order.
    if (descending) std::reverse(keys.begin(), keys.end());

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes still hold display rows of the old order, so that order is kept to map
    // each one back to its identifier.
    const std::vector<int> old_order = order_;
    std::vector<int> position_of_id(rows_.size());
    for (std::size_t pos = 0; pos < keys.size(); ++pos) {
        order_[pos] = keys[pos].id;
        position_of_id[static_cast<std::size_t>(keys[pos].id)] = static_cast<int>(pos);
    }
    // Selected and current rows stay with their rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        // Worked: if identifier 5 was shown at row 0 and now sorts to position 3, old_order[0] is
        // 5 and position_of_id[5] is 3, so the index moves to row 3.
        const int id = old_order[static_cast<std::size_t>(index.row())];
        after.push_back(this->index(position_of_id[static_cast<std::size_t>(id)], index.column()));
    }
    changePersistentIndexList(before, after);
    sorted_column_ = column;
    sorted_descending_ = descending;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {

// A cell with a tab or a line break in it (an AOI name can hold any text), or
// one that starts with a quote, is quoted as spreadsheets read pasted text, so
// it stays one cell with its text whole.
void append_cell(QString& text, const QString& cell) {
    // A cell such as say "hi" (no tab or break, not starting with a quote) is written as is; its
    // inner quotes stay single.
    const bool quoted =
        cell.startsWith('"') || cell.contains('\t') || cell.contains('\n') || cell.contains('\r');
    if (!quoted) {
        text += cell;
        return;
    }
    text += '"';
    // Inner quotes are doubled: a"b followed by a tab is written as "a""b" plus that tab, all
    // inside the outer quotes.
    text += QString(cell).replace('"', QStringLiteral("\"\""));
    text += '"';
}

}  // namespace

QString ResultsTable::clipboard_text() const {
    // The headings are joined without the quoting applied to cells.
    QString text = titles_.join('\t') + '\n';
    // A one-separator-per-cell estimate; quoting can exceed it, and the reserve is only a hint.
    qsizetype size = text.size();
    for (const auto& row : rows_)
        for (const auto& cell : row) size += cell.size() + 1;
    text.reserve(size);
    for (int r = 0; r < row_count(); ++r) {
        // Rows are separated rather than terminated, so the text has no final line break.
        if (r > 0) text += '\n';
        const TableCells& cells = row_cells(r);
        append_cell(text, cells[0]);
        for (std::size_t c = 1; c < cells.size(); ++c) {
            text += '\t';
            append_cell(text, cells[c]);
        }
    }
    return text;
}

void sort_treeview(ResultsTable& table, int column, bool descending) {
    table.sort_rows(column, descending);
    // Clicking the same heading again therefore alternates between ascending and descending.
    table.set_next_descending(column, !descending);
}

void copy_to_clipboard(QWidget* parent, const ResultsTable& table) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared first, so whatever it held before is dropped before the table text
    // is set.
    clipboard->clear();
    clipboard->setText(table.clipboard_text());
    prompts().information(parent, "Copied", "AOI data copied to clipboard.");
}

void connect_table(QWidget* parent, ResultsView* view, ResultsTable* table, QPushButton* copy) {
    view->setModel(table);
    QObject::connect(copy, &QPushButton::clicked, parent,
                     [parent, table] { copy_to_clipboard(parent, *table); });
    QObject::connect(view, &ResultsView::copy_requested, parent,
                     [parent, table] { copy_to_clipboard(parent, *table); });
    // Each heading sorts ascending first, then toggles its own direction.
    QObject::connect(view->horizontalHeader(), &QHeaderView::sectionClicked, parent, [table](int section) {
        sort_treeview(*table, section, table->next_descending(section));
    });
}

void ResultsHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const {
    // The base class fills the option first; only its arrow is then swapped.
    QHeaderView::initStyleOptionForIndex(option, logical_index);
    // Styles draw SortUp as an arrow pointing up; Qt gives it to a descending sort.
    if (option->sortIndicator == QStyleOptionHeader::SortUp)
        option->sortIndicator = QStyleOptionHeader::SortDown;
    else if (option->sortIndicator == QStyleOptionHeader::SortDown)
        option->sortIndicator = QStyleOptionHeader::SortUp;
}

ResultsView::ResultsView(QWidget* parent) : QTableView(parent) {
    // The header is parented to the view, which owns it.
    setHorizontalHeader(new ResultsHeader(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalHeader()->hide();
    // Fixed row heights: no per-row measuring, whatever the row count.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Stretched sections share the view's width, so the horizontal scroll bar is never needed.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    // Sorting stays with the heading's click action: with sortingEnabled the
    // view would sort through the model on its own. The header flips its arrow
    // on a click before the sort runs, so the arrow is set back from the model.
    setSortingEnabled(false);
    horizontalHeader()->setSortIndicatorShown(true);
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &ResultsView::show_sort_indicator);
    // Syncs the arrow once at construction, before any model is set, so it shows no sort.
    show_sort_indicator();
}

void ResultsView::setModel(QAbstractItemModel* model) {
    // Setting the same model again returns early, so its signals are never connected twice and the
    // slot never runs twice per change.
    if (model == this->model()) return;
    if (QAbstractItemModel* old = this->model()) {
        // The old model's signals are disconnected, so its resets no longer redraw this view's
        // arrow.
        disconnect(old, &QAbstractItemModel::layoutChanged, this, &ResultsView::show_sort_indicator);
        disconnect(old, &QAbstractItemModel::modelReset, this, &ResultsView::show_sort_indicator);
    }
    QTableView::setModel(model);
    if (model != nullptr) {
        connect(model, &QAbstractItemModel::layoutChanged, this, &ResultsView::show_sort_indicator);
        connect(model, &QAbstractItemModel::modelReset, this, &ResultsView::show_sort_indicator);
    }
    show_sort_indicator();
}

void ResultsView::show_sort_indicator() {
    // A model that is not a ResultsTable, or no model, shows no arrow (column -1).
    const auto* table = qobject_cast<const ResultsTable*>(model());
    const int column = table != nullptr ? table->sorted_column() : -1;
    const Qt::SortOrder order =
        table != nullptr && table->sorted_descending() ? Qt::DescendingOrder : Qt::AscendingOrder;
    QHeaderView* header = horizontalHeader();
    // The order is compared only when a column is sorted. setSortIndicator emits
    // sortIndicatorChanged back into this slot; that second call finds the values equal and stops,
    // which ends the recursion.
    if (header->sortIndicatorSection() != column || (column >= 0 && header->sortIndicatorOrder() != order))
        header->setSortIndicator(column, order);
}

void ResultsView::keyPressEvent(QKeyEvent* event) {
    // Matches the platform's Copy shortcut; accepting the event keeps it from reaching parent
    // widgets.
    if (event == QKeySequence::Copy) {
        emit copy_requested();
        event->accept();
        return;
    }
    // Every other key, such as navigation and selection, keeps the table view's default handling.
    QTableView::keyPressEvent(event);
}

}  // namespace qo
