#pragma once
// The General, Label and AOI settings dialogs: non-modal children of `parent`.

class QWidget;

namespace qo {

QWidget* open_settings(QWidget* parent);
QWidget* open_label_settings(QWidget* parent);
QWidget* open_aoi_settings(QWidget* parent);

}  // namespace qo
