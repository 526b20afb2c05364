#pragma once
// "AOI Conditions": the conditions of "conditions" as the "AOI Groups" window
// shows groups (named_patterns_dialog.h; the table "conditions"), the patterns
// matched against AOI file names. With a column "Files": how many of the files
// the last batch read each row would take, a file going to the first row with
// a matching pattern, as the batch sorts them.

#include <optional>
#include <string>
#include <vector>

#include "named_patterns_dialog.h"

class QWidget;

namespace qo {

// The counts of `files` (base names) under `rows`.
RowCounts condition_counts(const AoiGroups& rows, const std::vector<std::string>& files);

QWidget* open_aoi_conditions(QWidget* parent);

}  // namespace qo
