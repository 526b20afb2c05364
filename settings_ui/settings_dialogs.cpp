#include "settings_dialogs.h"

namespace qo {

// Placeholders until the dialogs are written.
QWidget* open_settings(QWidget*) { return nullptr; }
QWidget* open_label_settings(QWidget*) { return nullptr; }
QWidget* open_aoi_settings(QWidget*) { return nullptr; }

}  // namespace qo
