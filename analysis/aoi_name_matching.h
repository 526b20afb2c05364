#pragma once
// How AOI names from different files are brought together: as written, or with
// the blanks around them and differences of case set aside.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qo {

enum class NameMatching { exact, trimmed, trimmed_casefold };

// "exact", "trimmed" or "trimmed_casefold"; any other text reads as exact.
NameMatching name_matching(std::string_view value);

// The text names are brought together by. "trimmed": white space and
// invisible format characters (U+200B, U+FEFF, ...) removed at both ends;
// "trimmed_casefold": then full Unicode case folding ("Straße" and "STRASSE"
// meet). Bytes that are not UTF-8 are kept as they are, and never trimmed.
std::string matched_name(std::string_view name, NameMatching matching);

// The name with what trimming would remove at its ends shown: a space as "␠",
// a tab as "␉", any other such character as "<U+200B>".
std::string visible_blanks(std::string_view name);

// The spellings seen for one matched name and how often each was seen: the
// one shown is the most frequent, on a tie the first seen.
class SpellingTally {
public:
    void add(std::string_view spelling, std::size_t times = 1);
    const std::string& shown() const;
    bool empty() const { return spellings_.empty(); }

private:
    std::vector<std::pair<std::string, std::size_t>> spellings_;  // in order of first appearance
};

// Sets of names that differ only in what "trimmed_casefold" sets aside, for a
// warning whatever the matching in use: each spelling with the files that use
// it (each file once, in the order seen).
struct NameSpelling {
    std::string text;
    std::vector<std::string> files;
};
struct NameVariants {
    std::vector<NameSpelling> spellings;  // two or more, in order of first appearance
};

// "AOI names "Face", "Face " and "face" differ only in case or blanks"
std::string name_variants_warning(const NameVariants& variants);

}  // namespace qo
