#pragma once
// "AOI Groups": the groups of "aoi_groups" as a table, one row per group (its
// name; its patterns as one line, written as aoi_group_rows.h says), with rows
// to add, remove and move, Save and Cancel. A non-modal child window of
// `parent`, deleted when closed. Object names: the table "groups"; the buttons
// "add", "remove", "move_up", "move_down", "save", "cancel"; the line shown
// when the stored value cannot be used, "unusable_note".

class QWidget;

namespace qo {

QWidget* open_aoi_groups(QWidget* parent);

}  // namespace qo
