#pragma once
// The AOI groups as the groups dialog's table shows them: one row per group,
// its name and its patterns as one line of text, and the way back.
//
// A pattern list is patterns separated by commas; blanks around each are
// dropped, and so is an item with nothing in it ("Face_*, Logo,"). A pattern
// that holds a comma, starts with a double quote, starts or ends with a blank,
// or is empty is written in double quotes, a quote inside doubled, as in CSV:
// "a,b", "  padded", """quoted""", "". The backslash is left to the patterns,
// where it quotes the next wildcard character.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "aoi_groups.h"

namespace qo {

// The line a list of patterns shows as; read_pattern_list gives them back.
QString pattern_list_text(const std::vector<std::string>& patterns);

// The patterns of a line, or nothing with `error` saying what is wrong with it.
std::optional<std::vector<std::string>> read_pattern_list(const QString& text, QString& error);

struct GroupRowText {
    QString name;
    QString patterns;
};

std::vector<GroupRowText> group_rows(const AoiGroups& groups);

// The groups the rows define, in row order. Names are taken without the blanks
// around them. Refused, with `error` naming the first row at fault ("Row 3: ..."):
// an empty name, a name an earlier row has, a pattern line that does not read.
// A row without patterns is a group that never has members. `noun` is what a
// row is called in the messages ("the group has no name.").
std::optional<AoiGroups> read_group_rows(const std::vector<GroupRowText>& rows, QString& error,
                                         const QString& noun = QStringLiteral("group"));

}  // namespace qo
