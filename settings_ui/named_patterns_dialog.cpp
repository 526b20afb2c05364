/*
 * Builds the non-modal window where named pattern rows, as NamedPatternsKind describes them, are
 * edited as a table of name and pattern text. Rows come from the stored setting through
 * kind.parse. Add, Remove, Move Up and Move Down edit the table, each first committing any open
 * cell editor. Save reads every row with read_group_rows and only then writes the setting and
 * config.json. When kind.count is set, a third column shows how many files of the last batch each
 * row takes; it is refreshed on each edit and each row change.
 */
#include "named_patterns_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "aoi_group_rows.h"
#include "dialog_parts.h"
#include "prompts.h"
#include "setting_keys.h"
#include "settings_store.h"

namespace qo {
namespace {

// Index of the Files column, which exists only when the kind has a count function.
constexpr int kCountColumn = 2;

// The value in effect: none for an unusable stored value, with `error` saying why.
struct StoredRows {
    AoiGroups rows;
    std::string error;
};

// When kind.parse refuses the stored value, rows stay empty and error is filled in. The window
// then opens with no rows and a note explaining why.
StoredRows stored_rows(const NamedPatternsKind& kind) {
    StoredRows stored;
    if (auto rows = kind.parse(setting_value(kind.setting->name), stored.error))
        stored.rows = std::move(*rows);
    return stored;
}

// A table whose open cell editor can be committed before the rows are read or
// rearranged, so text being typed is neither lost nor left at the wrong row.
class PatternTable : public QTableWidget {
public:
    // Two columns, or three when counts are shown.
    PatternTable(const QString& name, bool counts) : QTableWidget(0, counts ? 3 : 2) {
        setObjectName(name);
        QStringList titles{QStringLiteral("Name"), QStringLiteral("Patterns")};
        if (counts) titles << QStringLiteral("Files");
        setHorizontalHeaderLabels(titles);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        if (counts) {
            // With counts, the Patterns column takes the spare width and Files keeps 60 pixels;
            // without them, Patterns, as the last column, stretches.
            horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
            setColumnWidth(kCountColumn, 60);
        } else {
            horizontalHeader()->setStretchLastSection(true);
        }
        setColumnWidth(0, 160);
    }

    // The index widget of the current cell is its open editor, if any. Committing it writes the
    // typed text into the item before rows() or a move reads the table. Closing it keeps it from
    // writing later into a row that has since been moved or removed.
    void commit_open_editor() {
        if (QWidget* editor = indexWidget(currentIndex())) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

    void set_row(int row, const GroupRowText& text) {
        setItem(row, 0, new QTableWidgetItem(text.name));
        setItem(row, 1, new QTableWidgetItem(text.patterns));
    }

    GroupRowText row_text(int row) const {
        const auto text = [this, row](int column) {
            // A missing item reads as empty text.
            const QTableWidgetItem* cell = item(row, column);
            return cell ? cell->text() : QString();
        };
        return {text(0), text(1)};
    }

    std::vector<GroupRowText> rows() const {
        std::vector<GroupRowText> all;
        for (int row = 0; row < rowCount(); ++row) all.push_back(row_text(row));
        return all;
    }

    // Keeps the current column when moving the selection, falling back to column 0 when no column
    // is current.
    void select_row(int row) { setCurrentCell(row, std::max(currentColumn(), 0)); }

    // Swaps row `row` with the one `step` away, the selection going along.
    void move_row(int row, int step) {
        const int other = row + step;
        // A missing selection (row -1) or a move past either end does nothing. For example, Move
        // Up on row 0 gives other = -1 and returns.
        if (row < 0 || other < 0 || other >= rowCount()) return;
        // Copied first, because set_row replaces the row's items.
        const GroupRowText moving = row_text(row);
        set_row(row, row_text(other));
        set_row(other, moving);
        select_row(other);
    }
};

struct RowButtons {
    QPushButton* remove;
    QPushButton* move_up;
    QPushButton* move_down;
};

// Remove needs a selected row, Move Up needs one below the top, and Move Down needs one above the
// last row.
void update_buttons(const PatternTable* table, const RowButtons& buttons) {
    const int row = table->currentRow();
    buttons.remove->setEnabled(row >= 0);
    buttons.move_up->setEnabled(row > 0);
    buttons.move_down->setEnabled(row >= 0 && row + 1 < table->rowCount());
}

QPushButton* make_button(const char* name, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Each row's count as the rows stand; the editor's text counts once committed.
void update_counts(const NamedPatternsKind& kind, PatternTable* table, QLabel* note) {
    // A row whose pattern line does not read is counted with no patterns and shows "?". It keeps
    // its place, so table rows and count rows share the same indices.
    AoiGroups rows;
    std::vector<bool> readable;
    for (const GroupRowText& text : table->rows()) {
        QString error;
        auto patterns = read_pattern_list(text.patterns, error);
        readable.push_back(patterns.has_value());
        rows.push_back({text.name.trimmed().toStdString(),
                        patterns ? std::move(*patterns) : std::vector<std::string>{}});
    }
    const std::optional<RowCounts> counts = kind.count(rows);
    // With no count available, the column is hidden and the note explains when counts will appear.
    table->setColumnHidden(kCountColumn, !counts);
    if (!counts) {
        note->setText(QStringLiteral("Files: how many files of the last batch each %1 takes, shown once a "
                                     "batch has run.")
                          .arg(kind.noun));
        return;
    }
    const QSignalBlocker quiet(table);  // the counts are no edit to count again
    for (int row = 0; row < table->rowCount(); ++row) {
        const std::size_t index = static_cast<std::size_t>(row);
        auto* cell = new QTableWidgetItem(readable[index] ? QString::number(counts->rows[index])
                                                          : QStringLiteral("?"));
        // Count cells can be selected but not edited.
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, kCountColumn, cell);
    }
    table->viewport()->update();
    note->setText(QStringLiteral("Files: how many of the last batch's %1 files each %2 takes (the first "
                                 "%2 with a matching pattern); %3 in none.")
                      .arg(QString::number(counts->files), kind.noun, QString::number(counts->none)));
}

// Nothing reaches the table or the file unless every row reads.
void save_rows(QWidget* dialog, PatternTable* table, const NamedPatternsKind& kind) {
    // Commits an open editor first, so text still being typed is saved.
    table->commit_open_editor();
    QString error;
    const auto rows = read_group_rows(table->rows(), error, kind.noun);
    // On the first bad row the error is shown and the window stays open with the user's edits.
    if (!rows) {
        prompts().error(dialog, QStringLiteral("Error"), error);
        return;
    }
    // The setting changes only after every row has read, and store_and_close then writes
    // config.json.
    set_setting(*kind.setting, aoi_groups_json(*rows));
    store_and_close(dialog);
}

}  // namespace

QWidget* open_named_patterns(QWidget* parent, const NamedPatternsKind& kind) {
    QWidget* dialog = make_window(parent, kind.title, 560, 380);
    auto* layout = new QVBoxLayout(dialog);

    const StoredRows stored = stored_rows(kind);
    // An unusable stored value is not overwritten on opening; only Save replaces it.
    if (!stored.error.empty()) {
        auto* note = new QLabel(QStringLiteral("The %1 stored in config.json cannot be used (%2), so none "
                                               "are shown. Save replaces them with the %1 below; Cancel "
                                               "leaves them as they are.")
                                    .arg(kind.plural, QString::fromStdString(stored.error)));
        note->setObjectName(QStringLiteral("unusable_note"));
        // Plain text, because the parse error can contain any characters.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    // Counts are shown only when the kind supplies a count function; AOI Groups does not.
    const bool counted = static_cast<bool>(kind.count);
    auto* table = new PatternTable(kind.table_name, counted);
    const std::vector<GroupRowText> rows = group_rows(stored.rows);
    table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t row = 0; row < rows.size(); ++row) table->set_row(static_cast<int>(row), rows[row]);

    auto* add = make_button("add", QStringLiteral("Add"));
    const RowButtons buttons{make_button("remove", QStringLiteral("Remove")),
                             make_button("move_up", QStringLiteral("Move Up")),
                             make_button("move_down", QStringLiteral("Move Down"))};
    auto* side = new QVBoxLayout;
    for (QPushButton* button : {add, buttons.remove, buttons.move_up, buttons.move_down})
        side->addWidget(button);
    side->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(table, 1);
    middle->addLayout(side);
    layout->addLayout(middle, 1);

    QLabel* count_note = nullptr;
    if (counted) {
        count_note = new QLabel;
        count_note->setObjectName(QStringLiteral("count_note"));
        count_note->setWordWrap(true);
        layout->addWidget(count_note);
    }
    auto* help = new QLabel(kind.help);
    help->setWordWrap(true);
    layout->addWidget(help);

    auto* save = make_save_button();
    auto* cancel = make_button("cancel", QStringLiteral("Cancel"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(save);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);

    // Does nothing without count_note, which exists only when counts are shown.
    const auto recount = [kind, table, count_note] {
        if (count_note) update_counts(kind, table, count_note);
    };
    const auto refresh = [table, buttons, recount] {
        update_buttons(table, buttons);
        recount();
    };
    // A change of current cell updates only the buttons; counts do not depend on the selection.
    QObject::connect(table, &QTableWidget::currentCellChanged, dialog,
                     [table, buttons] { update_buttons(table, buttons); });
    // Each item change recounts, including the item changes made by set_row in Add and the move
    // buttons.
    if (counted) QObject::connect(table, &QTableWidget::itemChanged, dialog, recount);
    QObject::connect(add, &QPushButton::clicked, dialog, [table, refresh] {
        // Commits before adding a row, so the text being typed stays in the row it was typed in.
        table->commit_open_editor();
        const int row = table->rowCount();
        table->insertRow(row);
        // Empty items are placed so that editItem has a cell to edit and row_text finds the cells
        // it reads.
        table->set_row(row, {});
        table->setCurrentCell(row, 0);
        table->editItem(table->item(row, 0));
        refresh();
    });
    QObject::connect(buttons.remove, &QPushButton::clicked, dialog, [table, refresh] {
        table->commit_open_editor();
        const int row = table->currentRow();
        if (row < 0) return;
        table->removeRow(row);
        // After a removal, the same index stays selected, or the new last row when the removed row
        // was the last.
        if (table->rowCount() > 0) table->select_row(std::min(row, table->rowCount() - 1));
        refresh();
    });
    const auto connect_move = [dialog, table, refresh](QPushButton* button, int step) {
        QObject::connect(button, &QPushButton::clicked, dialog, [table, refresh, step] {
            table->commit_open_editor();
            table->move_row(table->currentRow(), step);
            refresh();
        });
    };
    connect_move(buttons.move_up, -1);
    connect_move(buttons.move_down, 1);
    QObject::connect(save, &QPushButton::clicked, dialog,
                     [dialog, table, kind] { save_rows(dialog, table, kind); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QWidget::close);
    // Sets the first button states and, when counted, the first counts and note.
    refresh();

    // Shown without blocking: the function returns at once and the window lives until it is
    // closed.
    dialog->show();
    return dialog;
}

}  // namespace qo
