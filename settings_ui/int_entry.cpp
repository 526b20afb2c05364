#include "int_entry.h"

#include <QChar>
#include <QList>
#include <limits>

namespace qo {

std::optional<std::int64_t> parse_int_entry(const QString& text) {
    const QList<uint> chars = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = chars.size();
    while (begin < end && QChar::isSpace(chars[begin])) ++begin;
    while (end > begin && QChar::isSpace(chars[end - 1])) --end;

    bool negative = false;
    if (begin < end && (chars[begin] == '+' || chars[begin] == '-')) {
        negative = chars[begin] == '-';
        ++begin;
    }
    if (begin == end) return std::nullopt;

    // The magnitude of the most negative value is one more than the largest positive one.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (qsizetype i = begin; i < end; ++i) {
        // Decimal digits of any script count, as they do for Python's int(); superscripts do not.
        if (QChar::category(chars[i]) != QChar::Number_DecimalDigit) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(QChar::digitValue(chars[i]));
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
}

}  // namespace qo
