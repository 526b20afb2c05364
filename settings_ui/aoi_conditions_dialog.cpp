/*
 * Counts how the AOI files of the last batch fall among condition rows. It also opens the shared
 * named-patterns window configured for "AOI Conditions", with that count as its Files column.
 */
#include "aoi_conditions_dialog.h"

#include "aoi_conditions.h"
#include "last_batch_files.h"
#include "setting_keys.h"

namespace qo {

RowCounts condition_counts(const AoiGroups& rows, const std::vector<std::string>& files) {
    RowCounts counts;
    counts.rows.assign(rows.size(), 0);
    counts.files = static_cast<std::int64_t>(files.size());
    const ConditionMatcher matcher(rows);
    for (const std::string& file : files) {
        if (const std::optional<std::size_t> row = matcher.condition_of(file))
            ++counts.rows[*row];
        else
            ++counts.none;
    }
    return counts;
}

QWidget* open_aoi_conditions(QWidget* parent) {
    NamedPatternsKind kind;
    kind.title = QStringLiteral("AOI Conditions");
    kind.table_name = QStringLiteral("conditions");
    kind.noun = QStringLiteral("condition");
    kind.plural = QStringLiteral("conditions");
    kind.help = QStringLiteral(
        "Patterns match the AOI file's name (\"*_congruent.aois\") and are separated by commas, blanks "
        "around them dropped; * ? and [...] are wildcards. Put a pattern with a comma or blanks at its "
        "ends in double quotes: \"a,b\" (a quote inside as \"\").");
    kind.setting = &kConditions;
    kind.parse = &parse_aoi_conditions;
    // Read once: a batch finishing while the window is open changes no count under the user's eyes.
    const std::optional<std::vector<std::string>> files = last_batch_files();
    // Without a recorded batch the count is nothing, and the window hides its Files column. The
    // list is captured by value, so every recount uses the same files.
    kind.count = [files](const AoiGroups& rows) -> std::optional<RowCounts> {
        if (!files) return std::nullopt;
        return condition_counts(rows, *files);
    };
    return open_named_patterns(parent, kind);
}

}  // namespace qo
