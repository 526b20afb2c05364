#include "info_windows.h"

namespace qo {

// Placeholders until the windows are written.
QWidget* show_polygon_info(QWidget*) { return nullptr; }
QWidget* open_about(QWidget*) { return nullptr; }

}  // namespace qo
