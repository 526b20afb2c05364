#pragma once
// The General, Label and AOI settings dialogs: non-modal children of `parent`,
// shown and deleted when closed. Each input's object name is its settings key;
// a colour's swatch is "<key>_swatch" and its button "<key>_choose"; the Save
// button is "save". AOI Settings' "Groups…" button, "aoi_groups_open", opens
// "AOI Groups" (aoi_groups_dialog.h) as a child of `parent`.

class QWidget;

namespace qo {

QWidget* open_settings(QWidget* parent);
QWidget* open_label_settings(QWidget* parent);
QWidget* open_aoi_settings(QWidget* parent);

}  // namespace qo
