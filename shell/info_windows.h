#pragma once
// "How is Surface Area Calculated?" and "About": each click opens a new child window.

class QWidget;

namespace qo {

QWidget* show_polygon_info(QWidget* parent);
QWidget* open_about(QWidget* parent);

}  // namespace qo
