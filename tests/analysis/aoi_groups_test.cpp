/*
 * Checks AOI group handling from pattern matching up to the figures of a processed file. Wildcard
 * matching, both direct and compiled, is compared pair by pair with an fnmatch oracle, and very
 * long or repetitive patterns must finish. The `aoi_groups` setting must keep group order through
 * a parse and back, and each wrong shape must give a given error. The fixture tests write one
 * shapes file into a scratch directory and run `process_file` with shared groups. They check
 * member counts, summed areas, union coverage and overlap against an independent Clipper oracle
 * and against hand-worked numbers. They also cover rounding, an injected geometry failure,
 * zero-width media, `config.json` and very large inputs.
 */
#include "aoi_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "aoi_analysis.h"
#include "app_log.h"
#include "coverage_geometry.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "test_data.h"
#include "utf8_text.h"

namespace qo {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Every pattern against every name, each answer as fnmatch gives it.
TEST(WildcardMatch, AgreesWithFnmatch) {
    const std::vector<std::string> patterns = {
        "",        "*",     "?",     "??",      "Face*", "*_1",   "F*e*",        "*a*b*",   "[*]",
        "Face[*]", "[!a]",  "[^a]",  "[]a]",    "[!]a]", "[a-]",  "[-a]",        "[",       "a[",
        "[a",      "[]",    "[!]",   "\\*",     "\\",    "a\\",   "\\a",         "[\\]]",   "[a\\]",
        "[\\",     "[a-c]", "[c-a]", "[a-c-e]", "[--0]", "[]-a]", "[a\\-c]",     "[!a-c]*", "*[0-9]",
        "é",       "[é-ê]", "[!é]",  "*ö*",     "?ö",    "[[]",   "[?]",         "[!-]",    "*\\[*",
        "AOI ?",   "1*",    "null",  "*.*",     "*/*",   ".*",    "[a-z]*[0-9]", "**a**",   "[\\!a]",
        "*[",      "a*a",   "ab*ab", "*b?",
    };
    const std::vector<std::string> names = {
        "",        "a",     "b",      "^",   "]",   "-",  "*",    "[",   "\\",  "Face",    "Face_1",
        "Face*",   "face",  "ab",     "a]",  "[a]", "[]", "[!]",  "[\\", "a\\", "é",       "ê",
        "ö",       "aö",    "Köln",   "x[y", "1.5", "1",  "null", "/",   "a/b", ".hidden", "abcab",
        "Face[*]", "AOI 1", "AOI 10", "Zz9", "`",   "?",  "!",    "m",   "0",
    };
    json pairs = json::array();
    // A byte is ASCII when below 0x80, so any UTF-8 multi-byte character makes the text non-ASCII.
    const auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    for (const auto& p : patterns)
        for (const auto& n : names)
            // Beyond ASCII the oracle is Python's, which takes `\` and `[^` otherwise.
            if ((ascii(p) && ascii(n)) ||
                (p.find('\\') == std::string::npos && p.find("[^") == std::string::npos))
                pairs.push_back({p, n});
    // The whole list goes to the oracle in one call, so `expected[i]` answers `pairs[i]`.
    const json expected = test::fnmatch_oracle(pairs);
    ASSERT_EQ(expected.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string pattern = pairs[i][0], name = pairs[i][1];
        EXPECT_EQ(wildcard_match(pattern, name), expected[i].get<bool>())
            << "pattern " << pattern << " name " << name;
        // The compiled form and its literal shortcut give the same answer.
        const WildcardPattern compiled(pattern);
        EXPECT_EQ(compiled.matches(decode_utf8(name)), expected[i].get<bool>()) << pattern;
        // When the compiled form reports itself literal, plain string equality must give the
        // oracle's answer too.
        if (compiled.is_literal()) {
            EXPECT_EQ(pattern == name, expected[i].get<bool>()) << pattern;
        }
    }
}

// Patterns a backtracking matcher takes exponential time over; these must
// simply finish.
TEST(WildcardMatch, HostilePatternsFinish) {
    // 100,000 stars still match anything.
    const std::string stars(100'000, '*');
    EXPECT_TRUE(wildcard_match(stars, "anything"));
    // Stars before "x" must still find the final x after 5,000 letters.
    EXPECT_TRUE(wildcard_match(stars + "x", std::string(5'000, 'a') + "x"));
    EXPECT_FALSE(wildcard_match(stars + "b", std::string(5'000, 'a')));
    std::string alternating;
    for (int i = 0; i < 2'000; ++i) alternating += "*a";
    // 2,000 "*a" before "*b" against 4,000 a's must fail without trying every split.
    EXPECT_FALSE(wildcard_match(alternating + "*b", std::string(4'000, 'a')));
    EXPECT_TRUE(wildcard_match(alternating, std::string(4'000, 'a')));
    // Each `[` looks for its `]`: without any, only once for them all.
    const std::string brackets(200'000, '[');
    EXPECT_TRUE(wildcard_match(brackets, brackets));
    // The escaped `]` matches the name's literal `]`, and the leading star absorbs the "x".
    EXPECT_TRUE(wildcard_match("*" + brackets + "\\]", "x" + brackets + "]"));
}

// A group with an empty name makes the whole parse fail with no groups returned.
TEST(AoiGroupsSetting, ReadsObjectsOfPatternListsInOrderAndRefusesOtherShapes) {
    std::string error;
    const auto groups = parse_aoi_groups(
        ojson::parse(R"({"Zeta": ["Z*"], "Faces": ["Face_*", "Head"], "Empty": [], "": [""]})"), error);
    EXPECT_FALSE(groups);
    EXPECT_EQ(error, "aoi_groups: a group has an empty name");

    // Groups keep their stored order, not a sorted one, and empty pattern lists and empty patterns
    // are accepted.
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
    // Writing the parsed groups back gives the stored object exactly, order included.
    EXPECT_EQ(aoi_groups_json(*read), stored);
    EXPECT_EQ(aoi_groups_json({}), ojson::object());

    // A stored value of the wrong type names its JSON type. A bad group names the group, even
    // after a valid one. A newline in a group name appears escaped as `\n`.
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

// A name joins every group that has at least one matching pattern, and the indices come in group
// order. For example, "Face_1" matches "Face_*", the literal "Face_1" and "*1", giving groups 0, 2
// and 3.
TEST(AoiGroupMatcher, SortsNamesIntoEveryGroupWhosePatternsMatch) {
    const AoiGroup faces{"Faces", {"Face_*", "Head"}};
    const AoiGroup texts{"Texts", {"Text*", "Face_2"}};
    const AoiGroup literal{"Star", {"[*]", "Face_1"}};
    const AoiGroup endings{"Endings", {"*1", "*[2]", "Face?", "Zeta"}};
    const AoiGroupMatcher matcher({faces, texts, literal, endings});
    using Groups = std::vector<std::size_t>;
    EXPECT_EQ(matcher.groups_of("Face_1"), (Groups{0, 2, 3}));
    EXPECT_EQ(matcher.groups_of("Face_2"), (Groups{0, 1, 3}));
    EXPECT_EQ(matcher.groups_of("Face3"), (Groups{3}));
    EXPECT_EQ(matcher.groups_of("Head"), (Groups{0}));
    // "[*]" is a set holding only a star, so it matches the name "*" and nothing else.
    EXPECT_EQ(matcher.groups_of("*"), (Groups{2}));
    // Matching is case-sensitive here, so "head" misses "Head".
    EXPECT_EQ(matcher.groups_of("head"), (Groups{}));
    EXPECT_EQ(AoiGroupMatcher({}).groups_of("Face_1"), (Groups{}));
}

using Polygon = std::vector<Vertex>;

// Corners go (x0,y0), (x1,y0), (x1,y1), (x0,y1).
Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

struct Aoi {
    // The name is JSON so an AOI can be named by a number or by null.
    json name;
    Polygon polygon;
};

// Writes the .aois text: each AOI has a Name and one key frame of X/Y vertices, and Media gives
// the image width and height.
std::string aoi_file(const std::vector<Aoi>& aois, double width, double height) {
    json list = json::array();
    for (const Aoi& aoi : aois) {
        json vertices = json::array();
        for (const Vertex& v : aoi.polygon) vertices.push_back({{"X", v.x}, {"Y", v.y}});
        list.push_back({{"Name", aoi.name}, {"KeyFrames", {{{"Vertices", vertices}}}}});
    }
    return json{{"Aois", list}, {"Media", {{"Width", width}, {"Height", height}}}}.dump();
}

// Wraps groups in the shared const `BatchGroups` form that the `groups` option of `process_file`
// takes.
std::shared_ptr<const BatchGroups> shared(AoiGroups groups) {
    return std::make_shared<const BatchGroups>(std::move(groups));
}

// `Number` holds either a double or an int64; this reads either one as a double.
double number(const Number& value) {
    return std::holds_alternative<double>(value) ? std::get<double>(value)
                                                 : static_cast<double>(std::get<std::int64_t>(value));
}

class AoiGroupFigures : public ::testing::Test {
protected:
    void SetUp() override {
        // The log goes into the scratch directory so `log_text` can check exactly what a run
        // wrote.
        open_log(scratch_ / "aoi_tool.log");
        reset_settings_to_defaults();
    }
    void TearDown() override {
        // Clearing the injected failure here keeps a test that stopped early from leaving it on
        // for the next one.
        inject_geometry_failure(0);
        reset_settings_to_defaults();
    }
    std::string log_text() const { return test::read_file(scratch_ / "aoi_tool.log"); }
    // Each call overwrites the same "shapes.aois", so a test works with one file at a time.
    std::string write(const std::vector<Aoi>& aois, double width, double height) {
        const std::string path = (scratch_ / "shapes.aois").string();
        test::write_file(path, aoi_file(aois, width, height));
        return path;
    }
    test::ScratchDir scratch_;
};

// Each group's union and overlap against Clipper on the same members: the
// members overlap, nest, touch, cross the image's edge, cross themselves, and
// are picked by names that are wildcards, numbers or null themselves.
TEST_F(AoiGroupFigures, UnionAndOverlapAgreeWithAnIndependentClipper) {
    constexpr double kWidth = 100, kHeight = 80;
    const std::vector<Aoi> aois = {
        {"Face_1", rect(10, 10, 40, 40)},
        {"Face_2", rect(30, 30, 60, 60)},  // overlaps Face_1
        {"Face_3", rect(15, 15, 25, 25)},  // inside Face_1
        {"Text_1", rect(60, 10, 80, 30)},
        {"Text_2", rect(80, 10, 90, 30)},                   // shares an edge with Text_1
        {"Logo", rect(90, 70, 130, 90)},                    // partly outside the image
        {"Bow", {{50, 50}, {70, 70}, {70, 50}, {50, 70}}},  // crosses itself
        {"*", rect(0, 0, 5, 5)},
        {"[x]", rect(2, 2, 8, 8)},
        {7, rect(40, 40, 45, 45)},
        {2.5, rect(42, 42, 48, 48)},
        {nullptr, rect(44, 44, 50, 50)},
        {"Face_2", rect(55, 55, 65, 75)},  // a second AOI of the same name
    };
    // Numbers and null are matched as the texts "7", "2.5" and "null". "[[]*" matches a name
    // starting with `[`. "face_1" misses because of case.
    const AoiGroups groups = {
        {"Faces", {"Face_*"}},
        {"Texts", {"Text_?"}},
        {"Mixed", {"Face_2", "Bow", "Logo", "Text_1"}},
        {"Star", {"[*]"}},
        {"Bracket", {"[[]*"}},
        {"Numbers", {"7", "2.5", "null"}},
        {"Nothing", {"Zebra*", "face_1"}},
        {"All", {"*"}},
    };
    // Indices into `aois` for each group, written out by hand. The two "Face_2" AOIs are 1 and 12,
    // so a pattern naming it picks both.
    const std::vector<std::vector<std::size_t>> members = {
        {0, 1, 2, 12},
        {3, 4},
        {1, 3, 5, 6, 12},
        {7},
        {8},
        {9, 10, 11},
        {},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    };
    // Twelve places keep rounding well inside the 1e-9 tolerance below.
    set_setting(kDecimalPlaces, 12);
    const std::string path = write(aois, kWidth, kHeight);
    const auto result = process_file(path, {.groups = shared(groups)});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->groups.size(), groups.size());
    // With coverage checks on, the groups take the regions the coverage made: the same figures.
    const auto with_coverage = process_file(path, {.coverage_checks = true, .groups = shared(groups)});
    ASSERT_TRUE(with_coverage && with_coverage->coverage && with_coverage->coverage->error.empty());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(with_coverage->groups[g].union_coverage, result->groups[g].union_coverage) << g;
        EXPECT_EQ(with_coverage->groups[g].overlap, result->groups[g].overlap) << g;
    }

    json cases = json::array();
    for (const auto& in : members) {
        json polygons = json::array();
        for (const std::size_t i : in) {
            json points = json::array();
            for (const Vertex& v : aois[i].polygon) points.push_back({v.x, v.y});
            polygons.push_back(points);
        }
        cases.push_back({{"width", kWidth}, {"height", kHeight}, {"polygons", polygons}});
    }
    // The oracle gives, per group, the area of the union inside the image and the summed area of
    // the regions inside it. Their difference is the area covered more than once.
    const json expected = test::coverage_oracle(cases);
    constexpr double kMediaArea = kWidth * kHeight;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(groups[g].name);
        const GroupFigures& figures = result->groups[g];
        EXPECT_EQ(figures.members, static_cast<std::int64_t>(members[g].size()));
        double sum = 0.0;
        // Each member counts its whole polygon area, so Logo's part beyond the image still adds to
        // the sum.
        for (const std::size_t i : members[g]) sum += polygon_area(aois[i].polygon) / kMediaArea * 100.0;
        EXPECT_NEAR(number(figures.sum_area), sum, 1e-9);
        const double union_inside = expected[g]["union_inside"];
        const double overlap = expected[g]["regions_inside"].get<double>() - union_inside;
        // Within 1e-9 of the media area, as percentages.
        constexpr double kTolerance = 1e-9 * 100.0;
        ASSERT_TRUE(figures.union_coverage && figures.overlap);
        EXPECT_NEAR(figures.union_coverage_unrounded, union_inside / kMediaArea * 100.0, kTolerance);
        EXPECT_NEAR(number(*figures.union_coverage), union_inside / kMediaArea * 100.0, kTolerance);
        EXPECT_NEAR(number(*figures.overlap), overlap / kMediaArea * 100.0, kTolerance);
    }
    // Spot checks on paper: Faces' squares 900 + 900 + 100 + 200 less 100 twice counted
    // (Face_2 over Face_1) and 100 (Face_3 inside Face_1) and 25 (the second Face_2).
    EXPECT_NEAR(result->groups[0].union_coverage_unrounded, (2100.0 - 225.0) / kMediaArea * 100.0, 1e-9);
    // A group with no members reports the integer 0, not the double 0.0.
    const GroupFigures& nothing = result->groups[6];
    EXPECT_EQ(nothing.sum_area, Number{std::int64_t{0}});
    EXPECT_EQ(nothing.union_coverage, Number{std::int64_t{0}});
    EXPECT_EQ(nothing.overlap, Number{std::int64_t{0}});
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

// Figures rounded with "decimal_places"; nothing without groups; a failed
// geometry costs only the union figures, with one line for the file.
TEST_F(AoiGroupFigures, RoundingAbsentGroupsAndGeometryFailure) {
    // The media is 30 × 30 = 900. A1 and A2 are 100 each and share 25, so their union is 175. B is
    // 3, and C1 and C2 are 5 each, with no overlap.
    const std::string path = write({{"A1", rect(0, 0, 10, 10)},
                                    {"A2", rect(5, 5, 15, 15)},
                                    {"B", rect(0, 0, 1, 3)},
                                    {"C1", rect(20, 20, 25, 21)},
                                    {"C2", rect(20, 25, 25, 26)}},
                                   30, 30);
    const auto groups = shared({{"A", {"A*"}}, {"B", {"B"}}, {"None", {}}, {"C", {"C*"}}});
    set_setting(kDecimalPlaces, 2);
    // Without groups, or with an empty list of groups, no group figures are produced.
    EXPECT_TRUE(process_file(path)->groups.empty());
    EXPECT_TRUE(process_file(path, {.groups = shared({})})->groups.empty());

    const auto result = process_file(path, {.groups = groups});
    ASSERT_EQ(result->groups.size(), 4u);
    const GroupFigures& a = result->groups[0];
    EXPECT_EQ(a.members, 2);
    EXPECT_EQ(a.sum_area, Number{22.22});        // 200 / 900
    EXPECT_EQ(a.union_coverage, Number{19.44});  // 175 / 900
    EXPECT_EQ(a.overlap, Number{2.78});          // 25 / 900
    EXPECT_DOUBLE_EQ(a.union_coverage_unrounded, 175.0 / 900.0 * 100.0);
    EXPECT_EQ(result->groups[1].sum_area, Number{0.33});  // 3 / 900
    // Summed before rounding: 10 / 900 is 1.11, though each member's 5 / 900 shows as 0.56.
    EXPECT_EQ(result->groups[3].sum_area, Number{1.11});
    // B alone has no overlap: it is the double 0.0, unlike the integer 0 of the group with no
    // members.
    EXPECT_EQ(result->groups[1].overlap, Number{0.0});
    EXPECT_EQ(result->groups[2].members, 0);
    EXPECT_EQ(result->groups[2].union_coverage, Number{std::int64_t{0}});
    EXPECT_EQ(result->groups[2].union_coverage_unrounded, 0.0);
    EXPECT_EQ(log_text(), "");

    // The failure is set to 1 for exactly the next call, then reset to 0 before any assertion can
    // return early.
    inject_geometry_failure(1);
    const auto failed = process_file(path, {.groups = groups});
    inject_geometry_failure(0);
    ASSERT_TRUE(failed);
    // Groups A and B lose their union and overlap, and the unrounded union is NaN.
    for (std::size_t g = 0; g < 2; ++g) {
        EXPECT_FALSE(failed->groups[g].union_coverage);
        EXPECT_FALSE(failed->groups[g].overlap);
        EXPECT_TRUE(std::isnan(failed->groups[g].union_coverage_unrounded));
    }
    // A group without members has nothing to unite.
    EXPECT_EQ(failed->groups[2].union_coverage, Number{std::int64_t{0}});
    // Member count and summed area need no geometry, so they survive the failure.
    EXPECT_EQ(failed->groups[0].members, 2);
    EXPECT_EQ(failed->groups[0].sum_area, Number{22.22});
    const std::string log = log_text();
    EXPECT_NE(log.find("ERROR - Group coverage not computed for file: " + path + " (GEOS "),
              std::string::npos)
        << log;
    // Exactly one newline: a single log line for the file, however many groups failed.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // Coverage that failed leaves the groups to make their own regions.
    inject_geometry_failure(1);
    const auto coverage_failed = process_file(path, {.coverage_checks = true, .groups = groups});
    inject_geometry_failure(0);
    ASSERT_TRUE(coverage_failed && coverage_failed->coverage);
    EXPECT_FALSE(coverage_failed->coverage->error.empty());
    // A's union is 19.44 again, computed from the group's own regions.
    EXPECT_EQ(coverage_failed->groups[0].union_coverage, Number{19.44});
}

// A stimulus without area gives what the per-AOI "Area (%)" gives: infinite
// shares, and no share of nothing.
TEST_F(AoiGroupFigures, MediaWithoutAreaGivesNoCrash) {
    // A width of 0 gives the media no area.
    const std::string path = write({{"A", rect(0, 0, 10, 10)}, {"B", rect(5, 5, 15, 15)}}, 0, 100);
    const auto result = process_file(path, {.groups = shared({{"Both", {"?"}}})});
    ASSERT_TRUE(result);
    // Each AOI's share of zero area is infinite, and so is the group's sum. Union and overlap are
    // present but NaN.
    EXPECT_EQ(result->aoi_data[0].area_percent, std::numeric_limits<double>::infinity());
    const GroupFigures& both = result->groups[0];
    EXPECT_EQ(both.members, 2);
    EXPECT_EQ(both.sum_area, Number{std::numeric_limits<double>::infinity()});
    ASSERT_TRUE(both.union_coverage && both.overlap);
    EXPECT_TRUE(std::isnan(number(*both.union_coverage)));
    EXPECT_TRUE(std::isnan(number(*both.overlap)));
}

// The setting as config.json holds it: groups keep their order through a load
// and a save, and a value of another shape means no groups and one unusable
// setting for the run to report.
TEST_F(AoiGroupFigures, SettingFromConfigFile) {
    // "Zeta" before "Alpha" checks that the order survives loading and saving, not an alphabetical
    // one.
    const std::string groups_text = R"({"Zeta": ["Z*"], "Alpha": ["A?", "[*]"]})";
    test::write_file(scratch_ / "config.json", R"({"aoi_groups": )" + groups_text + "}");
    load_config();
    const AnalysisOptions options = analysis_options_setting();
    ASSERT_TRUE(options.groups);
    EXPECT_EQ(aoi_groups_json(options.groups->groups), ojson::parse(groups_text));
    save_config();
    EXPECT_NE(test::read_file(scratch_ / "config.json")
                  .find(R"("aoi_groups": {"Zeta": ["Z*"], "Alpha": ["A?", "[*]"]})"),
              std::string::npos);

    // Each shape is refused: an array, a string, and a group that is not an array. Each gives no
    // groups and exactly one unusable setting, reported with the stored value and "{} used".
    for (const char* stored : {R"(["Face*"])", R"("Face*")", R"({"Faces": "Face*"})"}) {
        SCOPED_TRACE(stored);
        test::write_file(scratch_ / "config.json", std::string(R"({"aoi_groups": )") + stored + "}");
        load_config();
        EXPECT_FALSE(analysis_options_setting().groups);
        const SettingsInEffect settings = settings_in_effect();
        ASSERT_EQ(settings.unusable.size(), 1u);
        EXPECT_EQ(unusable_setting_text(settings.unusable[0]), std::string("Setting aoi_groups: ") +
                                                                   settings_json_text(ojson::parse(stored)) +
                                                                   " is not usable, {} used");
    }
    // An empty object is usable but still means no groups.
    set_setting(kAoiGroups, ojson::object());
    EXPECT_FALSE(analysis_options_setting().groups);
}

// Inputs far beyond any study's: they must simply finish, with figures.
TEST_F(AoiGroupFigures, ManyPatternsGroupsAndAoisFinish) {
    std::vector<Aoi> aois;
    for (int i = 0; i < 10'000; ++i) {
        // A 100 × 100 grid of 8 × 8 squares spaced 10 apart, so no two touch. The union is 10,000
        // × 64 = 640,000 of 1,000,000, which is 64 %.
        const double x = (i % 100) * 10.0, y = (i / 100) * 10.0;
        aois.push_back({"AOI_" + std::to_string(i), rect(x, y, x + 8, y + 8)});
    }
    const std::string path = write(aois, 1000, 1000);

    AoiGroups groups;
    // Group g matches "AOI_g" followed by one character, and any name ending in "_g".
    for (int g = 0; g < 1'000; ++g)
        groups.push_back(
            {"G" + std::to_string(g), {"AOI_" + std::to_string(g) + "?", "*_" + std::to_string(g)}});
    AoiGroup many{"Many", {}};
    // Every pattern ends in "x", which no name does, so "Many" gets no members however many
    // patterns it tries.
    for (int p = 0; p < 10'000; ++p) many.patterns.push_back("*" + std::to_string(p) + "[0-9]x");
    groups.push_back(many);
    groups.push_back({"Stars", {std::string(100'000, '*')}});
    // The union of 10,000 AOIs is what this checks, not how quickly a
    // sanitizer build makes it: no CPU budget for it.
    set_geometry_budget(0);
    // The destructor restores the default budget when the test leaves this scope, including
    // through a failed ASSERT.
    struct BudgetBack {
        ~BudgetBack() { set_geometry_budget(kGeometryBudgetSeconds); }
    } budget_back;
    const auto result = process_file(path, {.groups = shared(groups)});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->groups.size(), groups.size());
    // "AOI_5?": AOI_50..AOI_59, and "*_5": AOI_5.
    EXPECT_EQ(result->groups[5].members, 11);
    // Group 1,000 is "Many" and group 1,001 is "Stars".
    EXPECT_EQ(result->groups[1'000].members, 0);
    EXPECT_EQ(result->groups[1'001].members, 10'000);
    EXPECT_EQ(result->groups[1'001].union_coverage, Number{64.0});
}

}  // namespace
}  // namespace qo
