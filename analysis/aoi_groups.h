#pragma once
// AOI groups: named sets of AOIs chosen by wildcard patterns on their names, and
// per file the members' summed share, the exact union of their regions within
// the stimulus and the part the sum counts more than once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "number_text.h"

namespace qo {

struct AoiGroup {
    std::string name;
    std::vector<std::string> patterns;  // shell-style wildcards, case-sensitive
};

// In definition order; empty: no groups.
using AoiGroups = std::vector<AoiGroup>;

// Reads groups from a JSON object whose members are group names and whose
// values are arrays of pattern texts. Any other shape: empty, with `error`
// saying what is wrong (for the log or a usage error).
std::optional<AoiGroups> parse_aoi_groups(const nlohmann::ordered_json& value, std::string& error);

// The groups as they are stored: an object in definition order.
nlohmann::ordered_json aoi_groups_json(const AoiGroups& groups);

// fnmatch rules (no flags): `*`, `?`, `[...]` with ranges and `!`/`^`
// negation, a `[` without its `]` matching itself, `\` quoting the next
// character. Time near linear in pattern × text, whatever the pattern.
bool wildcard_match(std::string_view pattern, std::string_view text);

// One group's figures in one file. Members: the file's usable AOIs whose name
// text matches any of the group's patterns. The figures are percentages of the
// media area, rounded; integer 0 for a group without members; the two union
// figures empty when the file's geometry failed.
struct GroupFigures {
    std::int64_t members = 0;           // "Members"
    Number sum_area = std::int64_t{0};  // "Sum Area (%)": members' "Area (%)" added unrounded
    std::optional<Number> union_coverage = Number{std::int64_t{0}};  // "Union Coverage (%)"
    std::optional<Number> overlap = Number{std::int64_t{0}};         // "Overlap (%)"
    // The union coverage before rounding, for statistics across files; NaN when
    // empty.
    double union_coverage_unrounded = 0.0;
};

}  // namespace qo
