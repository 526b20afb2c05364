#pragma once
// What every settings dialog is made of: a non-modal child window deleted when
// closed (the information windows use it too), its Save button, and the way a
// Save ends.

#include <QString>

class QPushButton;
class QWidget;

namespace qo {

QWidget* make_window(QWidget* parent, const QString& title, int width, int height);

// "Save", named "save".
QPushButton* make_save_button();

// Writes config.json and closes `dialog`. A failed write is logged by
// save_config; the dialog closes either way.
void store_and_close(QWidget* dialog);

}  // namespace qo
