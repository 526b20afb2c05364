/*
 * Opens the named-patterns window set up for AOI groups: its texts, the "groups" table, and the
 * kAoiGroups setting parsed with parse_aoi_groups. No count function is set, so the table has no
 * Files column.
 */
#include "aoi_groups_dialog.h"

#include "aoi_groups.h"
#include "named_patterns_dialog.h"
#include "setting_keys.h"

namespace qo {

QWidget* open_aoi_groups(QWidget* parent) {
    NamedPatternsKind kind;
    kind.title = QStringLiteral("AOI Groups");
    kind.table_name = QStringLiteral("groups");
    kind.noun = QStringLiteral("group");
    kind.plural = QStringLiteral("groups");
    kind.help = QStringLiteral(
        "Patterns are separated by commas, blanks around them dropped; * ? and [...] are wildcards. "
        "Put a pattern with a comma or blanks at its ends in double quotes: \"a,b\" (a quote "
        "inside as \"\").");
    kind.setting = &kAoiGroups;
    kind.parse = &parse_aoi_groups;
    return open_named_patterns(parent, kind);
}

}  // namespace qo
