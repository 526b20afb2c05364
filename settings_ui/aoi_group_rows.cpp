/*
 * Converts between AOI groups and the table's text rows. pattern_list_text writes a group's
 * patterns as one line, quoting where an unquoted item would read differently, and
 * read_pattern_list parses such a line back. group_rows and read_group_rows do the same for whole
 * rows; the latter also checks names and stops at the first row at fault.
 */
#include "aoi_group_rows.h"

#include <QChar>
#include <QHash>
#include <QStringList>

namespace qo {
namespace {

constexpr QChar kQuote = u'"';
constexpr QChar kComma = u',';

// Quotes the patterns that an unquoted read would change: an empty one (dropped as an empty item),
// one with a comma (split), one starting with a quote (read as quoted) and one with blanks at
// either end (trimmed). isEmpty is tested first, so front() and back() never see an empty string.
bool needs_quotes(const QString& pattern) {
    return pattern.isEmpty() || pattern.contains(kComma) || pattern.front() == kQuote ||
           pattern.front().isSpace() || pattern.back().isSpace();
}

qsizetype skip_blanks(const QString& text, qsizetype at) {
    while (at < text.size() && text[at].isSpace()) ++at;
    return at;
}

QString row_error(std::size_t index, const QString& text) {
    // Rows are numbered from 1 in messages: index 2 reads "Row 3: ...".
    return QStringLiteral("Row %1: %2").arg(QString::number(index + 1), text);
}

}  // namespace

QString pattern_list_text(const std::vector<std::string>& patterns) {
    QStringList items;
    for (const std::string& text : patterns) {
        QString pattern = QString::fromStdString(text);
        if (needs_quotes(pattern)) {
            // Quotes are doubled before the outer ones are added, so "say "hi"" is written as
            // """say ""hi""""" in CSV style.
            pattern.replace(kQuote, QStringLiteral("\"\""));
            pattern = kQuote + pattern + kQuote;
        }
        items << pattern;
    }
    return items.join(QStringLiteral(", "));
}

std::optional<std::vector<std::string>> read_pattern_list(const QString& text, QString& error) {
    std::vector<std::string> patterns;
    qsizetype at = 0;
    while ((at = skip_blanks(text, at)) < text.size()) {
        if (text[at] == kComma) {  // an empty item: a doubled or trailing comma
            ++at;
            continue;
        }
        QString pattern;
        if (text[at] == kQuote) {
            // Inside quotes a doubled quote adds one quote and a lone quote ends the pattern;
            // commas and blanks are kept as typed. For example, "a""b", c gives a"b and then c.
            for (++at;; ++at) {
                if (at == text.size()) {
                    error = QStringLiteral("a quoted pattern has no closing quote.");
                    return std::nullopt;
                }
                if (text[at] == kQuote) {
                    if (at + 1 < text.size() && text[at + 1] == kQuote)
                        ++at;
                    else
                        break;
                }
                pattern += text[at];
            }
            // Only blanks may sit between the closing quote and the next comma or the end of the
            // line.
            at = skip_blanks(text, at + 1);
            if (at < text.size() && text[at] != kComma) {
                error = QStringLiteral("a quoted pattern must be followed by a comma or the end.");
                return std::nullopt;
            }
        } else {
            // An unquoted item runs to the next comma or the end and loses its outer blanks, so "
            // Face_* , Logo" gives "Face_*" and "Logo".
            const qsizetype comma = text.indexOf(kComma, at);
            const qsizetype end = comma < 0 ? text.size() : comma;
            pattern = text.mid(at, end - at).trimmed();
            at = end;
        }
        patterns.push_back(pattern.toStdString());
        ++at;  // past the comma, or past the end
    }
    return patterns;
}

std::vector<GroupRowText> group_rows(const AoiGroups& groups) {
    std::vector<GroupRowText> rows;
    rows.reserve(groups.size());
    for (const AoiGroup& group : groups)
        rows.push_back({QString::fromStdString(group.name), pattern_list_text(group.patterns)});
    return rows;
}

std::optional<AoiGroups> read_group_rows(const std::vector<GroupRowText>& rows, QString& error,
                                         const QString& noun) {
    AoiGroups groups;
    QHash<QString, std::size_t> rows_by_name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The name is checked and stored without its outer blanks, so " Eyes" and "Eyes" count as
        // the same name.
        const QString name = rows[i].name.trimmed();
        if (name.isEmpty()) {
            error = row_error(i, QStringLiteral("the %1 has no name.").arg(noun));
            return std::nullopt;
        }
        // One substitution for both, so a "%1" in the name stays as typed.
        if (const auto earlier = rows_by_name.constFind(name); earlier != rows_by_name.cend()) {
            error = row_error(i, QStringLiteral("the name \"%1\" is already the name of row %2.")
                                     .arg(name, QString::number(*earlier + 1)));
            return std::nullopt;
        }
        // Keeps the first row index of each name, so a duplicate's message points back to that
        // earlier row.
        rows_by_name.insert(name, i);
        QString pattern_error;
        auto patterns = read_pattern_list(rows[i].patterns, pattern_error);
        if (!patterns) {
            error = row_error(i, pattern_error);
            return std::nullopt;
        }
        // Patterns are moved out of the optional, which is not used again.
        groups.push_back({name.toStdString(), std::move(*patterns)});
    }
    return groups;
}

}  // namespace qo
