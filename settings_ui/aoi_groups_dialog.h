#pragma once
// "AOI Groups": the groups of "aoi_groups" in the window named_patterns_dialog.h
// describes; the table's object name is "groups".

class QWidget;

namespace qo {

QWidget* open_aoi_groups(QWidget* parent);

}  // namespace qo
