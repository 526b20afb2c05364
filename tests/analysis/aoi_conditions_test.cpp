/*
 * Tests how AOI names are brought together under the exact, trimmed and trimmed-and-case-folded
 * rules, how condition settings are read, and how files are assigned to conditions. The statistics
 * test builds every scenario first and sends them all in one call to `test::conditions_oracle`. It
 * then runs each scenario through an `AoiStatisticsBuilder`: first `add` for each file, then
 * `name_variants`, then `finish_conditions`. Each figure is compared with the oracle's answer at
 * the same index. The last test calls `compare_conditions` directly on hand-made samples and
 * checks the note that explains each missing test.
 */
#include "aoi_conditions.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "aoi_name_matching.h"
#include "aoi_statistics.h"
#include "test_data.h"

namespace qo {
namespace {

using json = nlohmann::json;

// Each case gives one name and what it becomes under each rule. The table shows that trimming also
// strips zero-width, byte-order-mark, no-break and ideographic spaces, but keeps inner blanks.
// Folding is full, so "ß" and "ẞ" both become "ss", and every capital sigma folds to the same "σ".
TEST(AoiNameMatching, BringsNamesTogetherAsEachRuleSays) {
    struct Case {
        const char* name;
        const char* exact;
        const char* trimmed;
        const char* folded;
    };
    const Case cases[] = {
        {"Face", "Face", "Face", "face"},
        {" Face\t", " Face\t", "Face", "face"},
        {"\u200B\uFEFFFace\u00A0\u3000", "\u200B\uFEFFFace\u00A0\u3000", "Face", "face"},
        {"Blue  Face", "Blue  Face", "Blue  Face", "blue  face"},  // inner blanks stay
        {"Stra\u00DFe", "Stra\u00DFe", "Stra\u00DFe", "strasse"},  // full folding: ß is ss
        {"STRASSE", "STRASSE", "STRASSE", "strasse"},
        {"\u03A3\u0391\u03A3", "\u03A3\u0391\u03A3", "\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},
        {"\u1E9E", "\u1E9E", "\u1E9E", "ss"},
        {"", "", "", ""},
        {" \u200B ", " \u200B ", "", ""},
        // Bytes that are no text stop the trimming and stay as they are.
        {"\xff Face ", "\xff Face ", "\xff Face", "\xff face"},
    };
    // The trace labels each failure with its input name, since a table case has no line of its
    // own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matched_name(c.name, NameMatching::exact), c.exact);
        EXPECT_EQ(matched_name(c.name, NameMatching::trimmed), c.trimmed);
        EXPECT_EQ(matched_name(c.name, NameMatching::trimmed_casefold), c.folded);
    }
    // Only the exact texts name a rule; a differently capitalized "Trimmed" falls back to exact.
    EXPECT_EQ(name_matching("trimmed"), NameMatching::trimmed);
    EXPECT_EQ(name_matching("trimmed_casefold"), NameMatching::trimmed_casefold);
    EXPECT_EQ(name_matching("Trimmed"), NameMatching::exact);

    // Groups' patterns meet names under the same rule.
    const AoiGroups groups{{"faces", {"face*"}}, {"eyes", {" Eyes"}}};
    // Under the default exact rule, the leading blank and capitals of " FACE_1" keep it out of
    // "face*".
    EXPECT_EQ(AoiGroupMatcher(groups).groups_of(" FACE_1"), std::vector<std::size_t>{});
    EXPECT_EQ(AoiGroupMatcher(groups, NameMatching::trimmed).groups_of("Eyes\u200B"),
              std::vector<std::size_t>{1});
    EXPECT_EQ(AoiGroupMatcher(groups, NameMatching::trimmed_casefold).groups_of(" FACE_1"),
              std::vector<std::size_t>{0});
}

TEST(AoiNameMatching, ShowsTheMostFrequentSpellingAndTheBlanksTrimmingRemoves) {
    // Counts are weighted: "face" 1, "Face " 2, "Face" 2 gives a tie, which goes to "Face " as the
    // first seen; one more "Face" makes it 3 to 2.
    SpellingTally tally;
    tally.add("face");
    tally.add("Face ", 2);
    tally.add("Face", 2);
    EXPECT_EQ(tally.shown(), "Face ");  // a tie goes to the first seen
    tally.add("Face");
    EXPECT_EQ(tally.shown(), "Face");

    // Only the blanks that trimming would remove are marked: a space as ␠ and a tab as ␉. Other
    // invisible characters appear as <U+XXXX>. Inner spaces stay as they are.
    EXPECT_EQ(visible_blanks("Face "), "Face\u2420");
    EXPECT_EQ(visible_blanks("\tBlue Face"), "\u2409Blue Face");
    EXPECT_EQ(visible_blanks("\u200BFace\uFEFF"), "<U+200B>Face<U+FEFF>");
    // The spellings are quoted in the order given and joined with commas and a final "and"; two
    // spellings take "and" alone.
    EXPECT_EQ(name_variants_warning({{{"Face", {}}, {"Face ", {}}, {"face", {}}}}),
              "AOI names \"Face\", \"Face \" and \"face\" differ only in case or blanks");
    EXPECT_EQ(name_variants_warning({{{"a", {}}, {"A", {}}}}),
              "AOI names \"a\" and \"A\" differ only in case or blanks");
}

// An empty pattern list is accepted, and a successful parse clears `error` to "". Each refusal
// starts with "conditions:".
TEST(AoiConditions, RefusesWhatGroupsRefuse) {
    std::string error;
    EXPECT_TRUE(parse_aoi_conditions(json::parse(R"({"a": ["*_a.aois"], "b": []})"), error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(parse_aoi_conditions(json::parse(R"(["a"])"), error));
    EXPECT_EQ(error, "conditions: array, not an object of conditions");
    EXPECT_FALSE(parse_aoi_conditions(json::parse(R"({"a": "x"})"), error));
    EXPECT_EQ(error, "conditions: condition \"a\" is not an array of texts");
    EXPECT_FALSE(parse_aoi_conditions(json::parse(R"({"": []})"), error));
    EXPECT_EQ(error, "conditions: a condition has an empty name");
}

// Conditions are tried in their declared order, so "s1_con.aois" goes to "early" even though
// "*_con.aois" also matches it.
TEST(AoiConditions, AFileBelongsToTheFirstConditionThatMatchesIt) {
    const AoiConditions conditions{{"early", {"s1_*"}}, {"congruent", {"*_con.aois", "x*"}}, {"all", {"*"}}};
    const ConditionMatcher matcher(conditions);
    EXPECT_EQ(matcher.condition_of("s1_con.aois"), 0u);
    EXPECT_EQ(matcher.condition_of("s2_con.aois"), 1u);
    EXPECT_EQ(matcher.condition_of("s2_inc.aois"), 2u);
    // A file that matches no condition gets no index at all rather than a default one.
    EXPECT_EQ(ConditionMatcher(AoiConditions{{"a", {"*.aois"}}}).condition_of("a.json"), std::nullopt);
}

// One scenario: files with their AOIs ([name, area %, solid angle]), the
// conditions and the matching rule.
struct Scenario {
    const char* title;
    json conditions;
    json files;
    NameMatching matching = NameMatching::exact;
    // `matching_name` is the text the oracle receives, so it must spell the same rule as
    // `matching`.
    const char* matching_name = "exact";
};

// Turns one scenario file into the `FileResult` the builder takes. Each AOI row is [name, area %,
// solid angle]. A null solid angle becomes NaN. The same area goes into both the `aoi_data` entry
// and the unrounded figures.
FileResult file_result(const json& file) {
    FileResult result;
    result.file_name = file["name"];
    for (const json& aoi : file["aois"]) {
        const double area = aoi[1];
        const double solid = aoi[2].is_null() ? std::nan("") : aoi[2].get<double>();
        result.aoi_data.push_back({result.file_name, aoi[0].get<std::string>(), 0.0, area});
        result.unrounded.push_back({0.0, area, solid});
    }
    return result;
}

// Files named "{condition}_{i}.aois", each with one AOI per name whose area
// is drawn from a normal distribution of the given mean and SD.
json drawn_files(std::mt19937& random, const std::vector<std::tuple<std::string, int, double, double>>& plan,
                 const std::vector<std::string>& names) {
    // Each plan entry is (condition, file count, mean, SD). Names are drawn inside each file, so
    // reordering the plan or the names changes every later value. The oracle still agrees, because
    // it receives the files that were drawn.
    json files = json::array();
    for (const auto& [condition, count, mean, sd] : plan) {
        std::normal_distribution<double> area(mean, sd);
        for (int i = 0; i < count; ++i) {
            json aois = json::array();
            for (const std::string& name : names) {
                // The absolute value keeps areas non-negative; the solid angle is set to 3.5 times
                // the area.
                const double a = std::fabs(area(random));
                aois.push_back({name, a, a * 3.5});
            }
            files.push_back({{"name", condition + "_" + std::to_string(i) + ".aois"}, {"aois", aois}});
        }
    }
    return files;
}

// A null `want` demands a null `got`. Otherwise the gap must be within `relative` of |want|. The
// tiny 1e-300 term keeps a want of 0 from failing on the ≤ test alone; for example, want 0 and got
// 0 passes, since 0 ≤ 1e-300.
void expect_near(const json& got, const json& want, double relative, const std::string& what) {
    if (want.is_null()) {
        EXPECT_TRUE(got.is_null()) << what << ": " << got;
        return;
    }
    ASSERT_TRUE(got.is_number()) << what << ": " << got << " for " << want;
    const double g = got, w = want;
    EXPECT_LE(std::fabs(g - w), relative * std::fabs(w) + 1e-300) << what << ": " << g << " for " << w;
}

// An empty optional becomes JSON null, the oracle's form for a figure that cannot be computed.
json optional_json(const std::optional<double>& value) { return value ? json(*value) : json(); }

TEST(AoiConditions, FiguresAndTestsAgreeWithSciPy) {
    // A fixed seed gives the same drawn files on every run.
    std::mt19937 random(20261215);
    const json two = {{"congruent", {"congruent_*"}}, {"incongruent", {"incongruent_*"}}};
    // In the second scenario "none" gets no files, while the "other" files match no condition and
    // are counted as without one.
    const json three = {{"low", {"low_*"}}, {"mid", {"mid_*"}}, {"high", {"high_*"}}, {"none", {"none_*"}}};
    std::vector<Scenario> scenarios = {
        {"two conditions, unequal n and SD", two,
         drawn_files(random, {{"congruent", 7, 4.0, 1.0}, {"incongruent", 4, 5.5, 2.5}}, {"Face", "Hand"})},
        {"three conditions, unequal n; one without files; files in none", three,
         drawn_files(
             random,
             {{"low", 5, 3.0, 0.5}, {"mid", 8, 3.4, 1.5}, {"high", 3, 6.0, 0.8}, {"other", 2, 1, 0.1}},
             {"Face", "Text"})},
        {"equal means",
         two,
         {{{"name", "congruent_1.aois"}, {"aois", {{"Face", 1.0, nullptr}}}},
          {{"name", "congruent_2.aois"}, {"aois", {{"Face", 3.0, nullptr}}}},
          {{"name", "incongruent_1.aois"}, {"aois", {{"Face", 0.5, nullptr}}}},
          {{"name", "incongruent_2.aois"}, {"aois", {{"Face", 2.0, nullptr}}}},
          {{"name", "incongruent_3.aois"}, {"aois", {{"Face", 3.5, nullptr}}}}}},
        {"one condition with a single value, one name missing from a condition",
         two,
         {{{"name", "congruent_1.aois"}, {"aois", {{"Face", 1.0, 2.0}, {"Eyes", 0.3, 0.6}}}},
          {{"name", "congruent_2.aois"}, {"aois", {{"Face", 3.0, 6.0}, {"Eyes", 0.4, 0.9}}}},
          {{"name", "incongruent_1.aois"}, {"aois", {{"Face", 2.0, 4.0}}}}}},
        {"identical values: SD 0",
         two,
         {{{"name", "congruent_1.aois"}, {"aois", {{"Face", 2.5, nullptr}}}},
          {{"name", "congruent_2.aois"}, {"aois", {{"Face", 2.5, nullptr}}}},
          {{"name", "incongruent_1.aois"}, {"aois", {{"Face", 2.5, nullptr}}}},
          {{"name", "incongruent_2.aois"}, {"aois", {{"Face", 2.5, nullptr}}}}}},
        {"SD 0 in one of three conditions",
         three,
         {{{"name", "low_1.aois"}, {"aois", {{"Face", 2.0, nullptr}}}},
          {{"name", "low_2.aois"}, {"aois", {{"Face", 2.0, nullptr}}}},
          {{"name", "mid_1.aois"}, {"aois", {{"Face", 2.5, nullptr}}}},
          {{"name", "mid_2.aois"}, {"aois", {{"Face", 3.0, nullptr}}}},
          {{"name", "high_1.aois"}, {"aois", {{"Face", 1.0, nullptr}}}},
          {{"name", "high_2.aois"}, {"aois", {{"Face", 4.0, nullptr}}}}}},
    };
    // The same spellings under each rule: merged by trimming, by folding, or not at all.
    const json spelled = {
        {{"name", "congruent_1.aois"}, {"aois", {{"Face", 1.0, nullptr}, {"face", 1.5, nullptr}}}},
        {{"name", "congruent_2.aois"}, {"aois", {{"Face ", 2.0, nullptr}, {"\u200BFACE", 2.2, nullptr}}}},
        {{"name", "congruent_3.aois"}, {"aois", {{"Face", 1.2, nullptr}}}},
        {{"name", "incongruent_1.aois"}, {"aois", {{"Face ", 3.0, nullptr}, {"Stra\u00DFe", 1.0, nullptr}}}},
        {{"name", "incongruent_2.aois"}, {"aois", {{"face", 2.0, nullptr}, {"STRASSE", 1.4, nullptr}}}},
        {{"name", "incongruent_3.aois"}, {"aois", {{"Face", 2.7, nullptr}, {"strasse", 0.9, nullptr}}}}};
    scenarios.push_back({"names as written", two, spelled});
    scenarios.push_back({"names trimmed", two, spelled, NameMatching::trimmed, "trimmed"});
    scenarios.push_back(
        {"names trimmed and case-folded", two, spelled, NameMatching::trimmed_casefold, "trimmed_casefold"});

    // One oracle call covers every scenario, so `expected[i]` answers `scenarios[i]`.
    json cases = json::array();
    for (const Scenario& scenario : scenarios)
        cases.push_back({{"matching", scenario.matching_name},
                         {"conditions", scenario.conditions},
                         {"files", scenario.files}});
    const json expected = test::conditions_oracle(cases);
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        const Scenario& scenario = scenarios[i];
        SCOPED_TRACE(scenario.title);
        const json& want = expected[i];
        std::string error;
        const AoiConditions conditions = *parse_aoi_conditions(scenario.conditions, error);
        // The conditions are passed by address; declaring them just above the builder keeps them
        // alive for the builder's whole scope.
        AoiStatisticsBuilder builder(scenario.matching, &conditions);
        for (const json& file : scenario.files) builder.add(file_result(file));

        // Each variant groups the spellings that merge under the rule, with the files each
        // spelling came from, in the oracle's order.
        const std::vector<NameVariants> variants = builder.name_variants();
        ASSERT_EQ(variants.size(), want["variants"].size());
        for (std::size_t v = 0; v < variants.size(); ++v) {
            ASSERT_EQ(variants[v].spellings.size(), want["variants"][v].size());
            for (std::size_t s = 0; s < variants[v].spellings.size(); ++s) {
                EXPECT_EQ(variants[v].spellings[s].text, want["variants"][v][s][0]);
                EXPECT_EQ(json(variants[v].spellings[s].files), want["variants"][v][s][1]);
            }
        }

        const ConditionComparison got = builder.finish_conditions(13);
        EXPECT_EQ(json(got.conditions), want["conditions"]);
        EXPECT_EQ(got.files_without_condition, want["without_condition"]);
        ASSERT_EQ(got.names.size(), want["names"].size());
        for (std::size_t n = 0; n < got.names.size(); ++n) {
            const NameConditions& name = got.names[n];
            const json& w = want["names"][n];
            SCOPED_TRACE(name.aoi_name);
            EXPECT_EQ(name.aoi_name, w["aoi_name"]);
            ASSERT_EQ(name.conditions.size(), w["rows"].size());
            for (std::size_t c = 0; c < name.conditions.size(); ++c) {
                const ConditionRow& row = name.conditions[c];
                const json& wr = w["rows"][c];
                EXPECT_EQ(row.condition, wr["condition"]);
                EXPECT_EQ(row.files, wr["files"]);
                EXPECT_EQ(row.missing_from, wr["missing_from"]);
                // For each size measure, `ws[0]` is n. `ws[1]` to `ws[7]` are mean, SD, CI low, CI
                // high, median, min and max, which is the order of `figures`.
                for (std::size_t s = 0; s < kConditionSizeCount; ++s) {
                    const ConditionFigures& f = row.sizes[s];
                    const json& ws = wr["sizes"][s];
                    EXPECT_EQ(f.figures.n, ws[0]);
                    const std::optional<double> figures[] = {f.figures.mean, f.figures.sd,     f.ci_low,
                                                             f.ci_high,      f.figures.median, f.figures.min,
                                                             f.figures.max};
                    for (std::size_t i = 0; i < 7; ++i)
                        expect_near(
                            optional_json(figures[i]), ws[i + 1], 1e-9,
                            row.condition + " size " + std::to_string(s) + " figure " + std::to_string(i));
                }
            }
            const ComparisonRow& cmp = name.comparison;
            const json& wc = w["comparison"];
            EXPECT_EQ(cmp.test, wc["test"]);
            expect_near(optional_json(cmp.ratio), wc["ratio"], 1e-9, "ratio");
            expect_near(optional_json(cmp.statistic), wc["statistic"], 1e-9, "statistic");
            expect_near(optional_json(cmp.df1), wc["df1"], 1e-9, "df1");
            expect_near(optional_json(cmp.df2), wc["df2"], 1e-9, "df2");
            // p is compared with an absolute tolerance, unlike the relative one used for the other
            // figures.
            if (wc["p"].is_null()) {
                EXPECT_FALSE(cmp.p);
            } else {
                ASSERT_TRUE(cmp.p);
                EXPECT_NEAR(*cmp.p, wc["p"].get<double>(), 1e-9);
            }
            // An empty test always says why.
            EXPECT_EQ(cmp.statistic.has_value(), cmp.note.empty()) << cmp.note;
        }
    }
}

TEST(AoiConditions, SaysWhyATestIsMissing) {
    // Samples are {name, n, mean, SD}; "a" has n 1, which stops the test before SD is looked at.
    const ConditionSample single[] = {{"a", 1, 2.0, 0.0}, {"b", 3, 2.0, 1.0}};
    EXPECT_EQ(compare_conditions(single).note, "condition \"a\" has fewer than two values");
    const ConditionSample flat[] = {{"a", 2, 2.0, 0.0}, {"b", 3, 2.0, 0.0}};
    EXPECT_EQ(compare_conditions(flat).note, "no spread in either condition (SD 0): t undefined");
    // The ratio is still filled, 1.0 from the equal means 2.0 and 2.0, even when t is not.
    EXPECT_EQ(*compare_conditions(flat).ratio, 1.0);
    // With three conditions the test becomes Welch ANOVA, and a single SD of 0 empties the
    // statistic, both degrees of freedom and p together.
    const ConditionSample three[] = {{"a", 2, 2.0, 1.0}, {"b", 3, 2.0, 0.0}, {"c", 3, 1.0, 1.0}};
    const ComparisonRow row = compare_conditions(three);
    EXPECT_EQ(row.test, "Welch ANOVA");
    EXPECT_EQ(row.note, "no spread in condition \"b\" (SD 0): F undefined");
    EXPECT_FALSE(row.statistic || row.df1 || row.df2 || row.p);
    // A mean of 0 leaves the ratio empty rather than infinite.
    const ConditionSample zero[] = {{"a", 2, 0.0, 1.0}, {"b", 2, 1.0, 1.0}};
    EXPECT_FALSE(compare_conditions(zero).ratio);
}

}  // namespace
}  // namespace qo
