#pragma once
// "How is Surface Area Calculated?", "About" and the list of skipped files:
// each click opens a new child window.

#include <QStringList>

class QWidget;

namespace qo {

QWidget* show_polygon_info(QWidget* parent);
QWidget* open_about(QWidget* parent);

// The files the last batch skipped, one line each, as its log line reads.
QWidget* show_skipped_files(QWidget* parent, const QStringList& reasons);

}  // namespace qo
