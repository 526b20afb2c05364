#include "dialog_parts.h"

#include <QPushButton>
#include <QWidget>

#include "settings_store.h"

namespace qo {

QWidget* make_window(QWidget* parent, const QString& title, int width, int height) {
    // Qt::Window makes it a separate top-level window even though it has a parent.
    // WA_DeleteOnClose frees it on close, so callers must not use the pointer after that.
    auto* window = new QWidget(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(width, height);
    return window;
}

QPushButton* make_save_button() {
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("save"));
    return save;
}

void store_and_close(QWidget* dialog) {
    // Writes before closing, because the close deletes the dialog.
    save_config();
    dialog->close();
}

}  // namespace qo
