#include "aoi_groups_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "aoi_group_rows.h"
#include "aoi_groups.h"
#include "dialog_parts.h"
#include "prompts.h"
#include "settings_store.h"

namespace qo {
namespace {

// The groups in effect: none for an unusable stored value, with `error` saying why.
struct StoredGroups {
    AoiGroups groups;
    std::string error;
};

StoredGroups stored_groups() {
    StoredGroups stored;
    if (auto groups = parse_aoi_groups(setting_value(kAoiGroups.name), stored.error))
        stored.groups = std::move(*groups);
    return stored;
}

// A table whose open cell editor can be committed before the rows are read or
// rearranged, so text being typed is neither lost nor left at the wrong row.
class GroupTable : public QTableWidget {
public:
    GroupTable() : QTableWidget(0, 2) {
        setObjectName(QStringLiteral("groups"));
        setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Patterns")});
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        horizontalHeader()->setStretchLastSection(true);
        setColumnWidth(0, 160);
    }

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

    void select_row(int row) { setCurrentCell(row, std::max(currentColumn(), 0)); }

    // Swaps row `row` with the one `step` away, the selection going along.
    void move_row(int row, int step) {
        const int other = row + step;
        if (row < 0 || other < 0 || other >= rowCount()) return;
        const GroupRowText moving = row_text(row);
        set_row(row, row_text(other));
        set_row(other, moving);
        select_row(other);
    }
};

struct GroupButtons {
    QPushButton* remove;
    QPushButton* move_up;
    QPushButton* move_down;
};

void update_buttons(const GroupTable* table, const GroupButtons& buttons) {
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

// Nothing reaches the table or the file unless every row reads.
void save_groups(QWidget* dialog, GroupTable* table) {
    table->commit_open_editor();
    QString error;
    const auto groups = read_group_rows(table->rows(), error);
    if (!groups) {
        prompts().error(dialog, QStringLiteral("Error"), error);
        return;
    }
    set_setting(kAoiGroups, aoi_groups_json(*groups));
    store_and_close(dialog);
}

}  // namespace

QWidget* open_aoi_groups(QWidget* parent) {
    QWidget* dialog = make_window(parent, QStringLiteral("AOI Groups"), 560, 380);
    auto* layout = new QVBoxLayout(dialog);

    const StoredGroups stored = stored_groups();
    if (!stored.error.empty()) {
        auto* note =
            new QLabel(QStringLiteral("The groups stored in config.json cannot be used (%1), so none "
                                      "are shown. Save replaces them with the groups below; Cancel "
                                      "leaves them as they are.")
                           .arg(QString::fromStdString(stored.error)));
        note->setObjectName(QStringLiteral("unusable_note"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    auto* table = new GroupTable;
    const std::vector<GroupRowText> rows = group_rows(stored.groups);
    table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t row = 0; row < rows.size(); ++row) table->set_row(static_cast<int>(row), rows[row]);

    auto* add = make_button("add", QStringLiteral("Add"));
    const GroupButtons buttons{make_button("remove", QStringLiteral("Remove")),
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

    auto* help = new QLabel(QStringLiteral(
        "Patterns are separated by commas, blanks around them dropped; * ? and [...] are wildcards. "
        "Put a pattern with a comma or blanks at its ends in double quotes: \"a,b\" (a quote "
        "inside as \"\")."));
    help->setWordWrap(true);
    layout->addWidget(help);

    auto* save = make_save_button();
    auto* cancel = make_button("cancel", QStringLiteral("Cancel"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(save);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);

    const auto refresh = [table, buttons] { update_buttons(table, buttons); };
    QObject::connect(table, &QTableWidget::currentCellChanged, dialog, refresh);
    QObject::connect(add, &QPushButton::clicked, dialog, [table, refresh] {
        table->commit_open_editor();
        const int row = table->rowCount();
        table->insertRow(row);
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
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, table] { save_groups(dialog, table); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QWidget::close);
    refresh();

    dialog->show();
    return dialog;
}

}  // namespace qo
