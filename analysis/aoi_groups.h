#pragma once
// AOI groups: named sets of AOIs chosen by wildcard patterns on their names, and
// per file the members' summed share, the exact union of their regions within
// the stimulus and the part the sum counts more than once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "aoi_name_matching.h"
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
// saying what is wrong (for the log or a usage error). An empty group name is
// refused, and so is a name given twice (which parse_settings_json keeps, as
// written); a group without patterns is kept and has no members.
std::optional<AoiGroups> parse_aoi_groups(const nlohmann::ordered_json& value, std::string& error);

// The groups as they are stored: an object in definition order.
nlohmann::ordered_json aoi_groups_json(const AoiGroups& groups);

// fnmatch rules (no flags): `*`, `?`, `[...]` with ranges and `!`/`^`
// negation, a `[` without its `]` matching itself, `\` quoting the next
// character. Time near linear in pattern × text, whatever the pattern.
// Ranges compare code points; a `?` or a bracket matches one code point of the
// UTF-8 text. Character classes (`[:alpha:]` and the like) are not recognised:
// their characters count as plain members of the bracket.
bool wildcard_match(std::string_view pattern, std::string_view text);

// One pattern read once, to match many names with wildcard_match's rules.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);
    bool matches(std::u32string_view text) const;  // the text decoded (decode_utf8)
    // No `*`, `?`, `[` or `\`: it matches its own text only.
    bool is_literal() const { return literal_; }
    // The character every text it matches ends with, when it ends with a plain one.
    std::optional<char32_t> final_character() const {
        if (tokens_.empty() || tokens_.back().kind != Token::literal) return std::nullopt;
        return tokens_.back().c;
    }

private:
    struct Token {
        enum Kind : unsigned char { literal, any, star, set, never } kind;
        char32_t c = 0;         // literal: the character
        std::size_t index = 0;  // set: which of sets_
    };
    struct CharSet {
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive; empty when first > second
    };
    bool token_matches(const Token& token, char32_t c) const;
    std::vector<Token> tokens_;
    std::vector<CharSet> sets_;
    bool literal_ = true;
    // Where the first and the last star stand; first_star_ is tokens_.size() without any.
    std::size_t first_star_ = 0;
    std::size_t last_star_ = 0;
};

// Every group's patterns read once, to sort a file's AOI names into groups.
class AoiGroupMatcher {
public:
    // With a `matching` other than exact, patterns and names are matched as
    // matched_name gives them.
    explicit AoiGroupMatcher(const AoiGroups& groups, NameMatching matching = NameMatching::exact);
    ~AoiGroupMatcher();
    AoiGroupMatcher(const AoiGroupMatcher&) = delete;
    AoiGroupMatcher& operator=(const AoiGroupMatcher&) = delete;
    // The indices of the groups whose patterns match `name` (an AOI's name
    // text), in group order.
    std::vector<std::size_t> groups_of(std::string_view name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A batch's groups with their patterns read once, for every file it analyses.
struct BatchGroups {
    explicit BatchGroups(AoiGroups definition, NameMatching matching = NameMatching::exact)
        : groups(std::move(definition)), matcher(groups, matching) {}
    const AoiGroups groups;
    const AoiGroupMatcher matcher;
};

// One group's figures in one file. Members: the file's usable AOIs whose name
// text matches any of the group's patterns. The figures are percentages of the
// media area, rounded; integer 0 for a group without members; the two union
// figures empty when the file's geometry failed (a group without members keeps
// its 0s). A stimulus without area gives what "Area (%)" does: inf or NaN.
struct GroupFigures {
    std::int64_t members = 0;           // "Members"
    Number sum_area = std::int64_t{0};  // "Sum Area (%)": members' "Area (%)" added unrounded
    std::optional<Number> union_coverage = Number{std::int64_t{0}};  // "Union Coverage (%)"
    std::optional<Number> overlap = Number{std::int64_t{0}};         // "Overlap (%)"
    // The union coverage before rounding, for statistics across files; NaN when
    // empty, 0 for a group without members.
    double union_coverage_unrounded = 0.0;
};

}  // namespace qo
