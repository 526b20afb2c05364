#pragma once
// The finished workbook archive, read back whole before it replaces anything:
// every part inflated and CRC-checked (libzip), every XML part checked to be
// well-formed (expat), and what the workbook library cannot write put right.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo {

using ExactCells = std::map<std::string, std::string>;  // cell reference ("B7") -> stored number text

// What the finished archive needs put right.
struct ArchivePatches {
    // By sheet number: cells whose numbers need their exact text.
    std::map<int, ExactCells> exact_cells;
    // By chart part ("xl/charts/chart1.xml"): the SD cells of each series in
    // order ("'AOI Statistics'!$F$2:$F$9"), which its error bars read on both sides.
    std::map<std::string, std::vector<std::string>> error_bars;

    bool empty() const { return exact_cells.empty() && error_bars.empty(); }
};

// Checks every part of `zip` on up to `threads` threads: the library writes
// each part to a temporary file of its own without checking those writes, so a
// part cut short by a full disk would otherwise be zipped and reported as
// written. Returns the archive with `patches` applied, or nothing when there
// are none. Throws WorkbookError naming the first bad part, in archive order.
std::optional<std::string> checked_archive(std::string_view zip, const ArchivePatches& patches,
                                           unsigned threads);

}  // namespace qo
