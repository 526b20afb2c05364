#pragma once
// Sheet names: made from file names, kept unique the way spreadsheet programs
// compare names (full Unicode case folding, so "Straße" and "STRASSE" clash).

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace qo {

// The sheet name for a file name before it is made unique: extension removed,
// [ ] : * ? / \ and control characters replaced by "_", cut to `max_length`
// characters (below 1 counts as 31, above 31 cut to 31), an apostrophe at
// either end replaced by "_", and "Sheet" for an empty name.
std::string sheet_stem(const std::string& file_name, std::int64_t max_length);

// The names one workbook has given out.
class SheetNames {
public:
    // "Summary" is taken, and "History", which spreadsheet programs keep for their own use.
    SheetNames();
    // Keeps `name` from being given to a file's sheet.
    void reserve(std::u32string_view name);
    // The sheet stem of `file_name`, with " (2)", " (3)", ... when taken,
    // within the same length; reserved from then on. Throws WorkbookError when
    // the names cannot be compared.
    std::string unique(const std::string& file_name, std::int64_t max_length);

private:
    std::set<std::u16string> used_;                                      // folded
    std::map<std::pair<std::u16string, std::size_t>, int> next_suffix_;  // (folded stem, limit) -> next n
};

}  // namespace qo
