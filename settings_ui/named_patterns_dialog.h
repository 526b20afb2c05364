#pragma once
// The window shared by "AOI Groups" and "AOI Conditions": a stored object of
// names to pattern lists as a table, one row per name (its patterns as one
// line, written as aoi_group_rows.h says), with rows to add, remove and move,
// Save and Cancel. A non-modal child window of the parent, deleted when
// closed. Object names: the table as the kind says; the buttons "add",
// "remove", "move_up", "move_down", "save", "cancel"; the line shown when the
// stored value cannot be used, "unusable_note"; with counts, "count_note".

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aoi_groups.h"

class QWidget;

namespace qo {

struct JsonSetting;

// How many files each row takes, as the rows stand.
struct RowCounts {
    std::vector<std::int64_t> rows;  // one per row given
    std::int64_t files = 0;          // all the files counted
    std::int64_t none = 0;           // those no row takes
};

struct NamedPatternsKind {
    QString title;       // "AOI Groups"
    QString table_name;  // "groups"
    QString noun;        // "group": what a row is called in messages
    QString plural;      // "groups"
    QString help;        // the line under the table
    const JsonSetting* setting = nullptr;
    std::optional<AoiGroups> (*parse)(const nlohmann::ordered_json& value, std::string& error) = nullptr;
    // With it, a column "Files" shows each row's count, kept up to date as rows
    // are typed, moved, added and removed; a row whose patterns do not read
    // counts as having none, its cell "?". It gives nothing when there is
    // nothing to count yet (the column is then hidden and the note says so).
    std::function<std::optional<RowCounts>(const AoiGroups& rows)> count;
};

QWidget* open_named_patterns(QWidget* parent, const NamedPatternsKind& kind);

}  // namespace qo
