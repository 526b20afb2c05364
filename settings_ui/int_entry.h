#pragma once
// Integer entry text as the settings dialogs accept it: optional blanks around,
// an optional sign, then decimal digits only ("2.7", "", "abc" are refused).

#include <QString>
#include <cstdint>
#include <optional>

namespace qo {

// The value, or nothing when the text is not an integer or does not fit 64 bits.
std::optional<std::int64_t> parse_int_entry(const QString& text);

}  // namespace qo
