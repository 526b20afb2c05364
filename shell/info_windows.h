#pragma once
// "How is Surface Area Calculated?", "Methods", "About" and the list of skipped files:
// each click opens a new child window.

#include <QStringList>

class QWidget;

namespace qo {

// The formula text at the top, as it always read, then every figure the program computes,
// explained in the words of the methods text.
QWidget* show_polygon_info(QWidget* parent);
// "Methods": a batch's methods text, selectable, with "Copy Text".
QWidget* show_methods_text(QWidget* parent, const QString& text);
QWidget* open_about(QWidget* parent);

// The files the last batch skipped, one line each, as its log line reads.
QWidget* show_skipped_files(QWidget* parent, const QStringList& reasons);

}  // namespace qo
