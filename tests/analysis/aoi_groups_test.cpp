#include "aoi_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_data.h"
#include "utf8_text.h"

namespace qo {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Every pattern against every name, each answer as fnmatch gives it.
TEST(WildcardMatch, AgreesWithFnmatch) {
    const std::vector<std::string> patterns = {
        "",      "*",       "?",       "??",          "Face*", "*_1",    "F*e*",    "*a*b*",
        "[*]",   "Face[*]", "[!a]",    "[^a]",        "[]a]",  "[!]a]",  "[a-]",    "[-a]",
        "[",     "a[",      "[a",      "[]",          "[!]",   "\\*",    "\\",      "a\\",
        "\\a",   "[\\]]",   "[a\\]",   "[\\",         "[a-c]", "[c-a]",  "[a-c-e]", "[--0]",
        "[]-a]", "[a\\-c]", "[!a-c]*", "*[0-9]",      "é",     "[é-ê]",  "[!é]",    "*ö*",
        "?ö",    "[[]",     "[?]",     "[!-]",        "*\\[*", "AOI ?",  "1*",      "null",
        "*.*",   "*/*",     ".*",      "[a-z]*[0-9]", "**a**", "[\\!a]", "*[",
    };
    const std::vector<std::string> names = {
        "",        "a",     "b",      "^",   "]",   "-",  "*",    "[",   "\\",  "Face",    "Face_1",
        "Face*",   "face",  "ab",     "a]",  "[a]", "[]", "[!]",  "[\\", "a\\", "é",       "ê",
        "ö",       "aö",    "Köln",   "x[y", "1.5", "1",  "null", "/",   "a/b", ".hidden", "abcab",
        "Face[*]", "AOI 1", "AOI 10", "Zz9", "`",   "?",  "!",    "m",   "0",
    };
    json pairs = json::array();
    const auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    for (const auto& p : patterns)
        for (const auto& n : names)
            // Beyond ASCII the oracle is Python's, which takes `\` and `[^` otherwise.
            if ((ascii(p) && ascii(n)) ||
                (p.find('\\') == std::string::npos && p.find("[^") == std::string::npos))
                pairs.push_back({p, n});
    const json expected = test::fnmatch_oracle(pairs);
    ASSERT_EQ(expected.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string pattern = pairs[i][0], name = pairs[i][1];
        EXPECT_EQ(wildcard_match(pattern, name), expected[i].get<bool>())
            << "pattern " << pattern << " name " << name;
        // The compiled form and its literal shortcut give the same answer.
        const WildcardPattern compiled(pattern);
        EXPECT_EQ(compiled.matches(decode_utf8(name)), expected[i].get<bool>()) << pattern;
        if (compiled.is_literal()) {
            EXPECT_EQ(pattern == name, expected[i].get<bool>()) << pattern;
        }
    }
}

// Patterns a backtracking matcher takes exponential time over; these must
// simply finish.
TEST(WildcardMatch, HostilePatternsFinish) {
    const std::string stars(100'000, '*');
    EXPECT_TRUE(wildcard_match(stars, "anything"));
    EXPECT_TRUE(wildcard_match(stars + "x", std::string(5'000, 'a') + "x"));
    EXPECT_FALSE(wildcard_match(stars + "b", std::string(5'000, 'a')));
    std::string alternating;
    for (int i = 0; i < 2'000; ++i) alternating += "*a";
    EXPECT_FALSE(wildcard_match(alternating + "*b", std::string(4'000, 'a')));
    EXPECT_TRUE(wildcard_match(alternating, std::string(4'000, 'a')));
}

TEST(AoiGroupsSetting, ReadsObjectsOfPatternListsInOrderAndRefusesOtherShapes) {
    std::string error;
    const auto groups = parse_aoi_groups(
        ojson::parse(R"({"Zeta": ["Z*"], "Faces": ["Face_*", "Head"], "Empty": [], "": [""]})"), error);
    EXPECT_FALSE(groups);
    EXPECT_EQ(error, "aoi_groups: a group has an empty name");

    const ojson stored =
        ojson::parse(R"({"Zeta": ["Z*"], "Faces": ["Face_*", "Head"], "None": [], "x": [""]})");
    const auto read = parse_aoi_groups(stored, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(error, "");
    const AoiGroups expected = {{"Zeta", {"Z*"}}, {"Faces", {"Face_*", "Head"}}, {"None", {}}, {"x", {""}}};
    ASSERT_EQ(read->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*read)[i].name, expected[i].name);
        EXPECT_EQ((*read)[i].patterns, expected[i].patterns);
    }
    EXPECT_EQ(aoi_groups_json(*read), stored);
    EXPECT_EQ(aoi_groups_json({}), ojson::object());

    const struct {
        const char* stored;
        const char* error;
    } bad[] = {
        {R"([])", "aoi_groups: array, not an object of groups"},
        {R"("Face*")", "aoi_groups: string, not an object of groups"},
        {R"(3)", "aoi_groups: number, not an object of groups"},
        {R"(null)", "aoi_groups: null, not an object of groups"},
        {R"({"Faces": "Face*"})", R"(aoi_groups: group "Faces" is not an array of texts)"},
        {R"({"Faces": ["Face*", 1]})", R"(aoi_groups: group "Faces" is not an array of texts)"},
        {R"({"A": [], "Faces": [["Face*"]]})", R"(aoi_groups: group "Faces" is not an array of texts)"},
        {R"({"Line\nbreak": {}})", R"(aoi_groups: group "Line\nbreak" is not an array of texts)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.stored);
        EXPECT_FALSE(parse_aoi_groups(ojson::parse(c.stored), error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(AoiGroupMatcher, SortsNamesIntoEveryGroupWhosePatternsMatch) {
    const AoiGroup faces{"Faces", {"Face_*", "Head"}};
    const AoiGroup texts{"Texts", {"Text*", "Face_2"}};
    const AoiGroup literal{"Star", {"[*]", "Face_1"}};
    const AoiGroupMatcher matcher({faces, texts, literal});
    using Groups = std::vector<std::size_t>;
    EXPECT_EQ(matcher.groups_of("Face_1"), (Groups{0, 2}));
    EXPECT_EQ(matcher.groups_of("Face_2"), (Groups{0, 1}));
    EXPECT_EQ(matcher.groups_of("Head"), (Groups{0}));
    EXPECT_EQ(matcher.groups_of("*"), (Groups{2}));
    EXPECT_EQ(matcher.groups_of("head"), (Groups{}));
    EXPECT_EQ(AoiGroupMatcher({}).groups_of("Face_1"), (Groups{}));
}

}  // namespace
}  // namespace qo
