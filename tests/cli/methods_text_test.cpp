// The methods text, as the command line writes it (--methods, the JSON report,
// the workbook's "Methods" sheet): each combination of settings that changes it,
// its numbers against the figures the same run wrote or an independent
// computation, and what a hostile name or a huge batch does to it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "environment_variable.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_data.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_file;
using test::run_cli;
using test::square_aois_document;
using test::write_file;

// The first number after `label` in `text`; NaN when there is none.
double number_after(const std::string& text, const std::string& label) {
    // Only the text after the first occurrence of label is searched. The regex takes an optional
    // minus sign and digits with an optional fraction, so "pitch of 0.2768 mm" gives 0.2768; a
    // leading "+" or an exponent is not matched.
    const auto at = text.find(label);
    if (at == std::string::npos) return std::nan("");
    std::smatch match;
    const std::string rest = text.substr(at + label.size());
    if (!std::regex_search(rest, match, std::regex(R"(-?[0-9]+(\.[0-9]+)?)"))) return std::nan("");
    return std::stod(match.str());
}

// Splits at each "\n\n" and drops one trailing newline from the last piece, so "a\n\nb\n" gives
// {"a", "b"}. Text without a blank line yields one paragraph, and an empty text yields a single
// empty string.
std::vector<std::string> paragraphs_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (std::size_t at; (at = text.find("\n\n", pos)) != std::string::npos; pos = at + 2)
        out.push_back(text.substr(pos, at - pos));
    std::string last = text.substr(pos);
    if (!last.empty() && last.back() == '\n') last.pop_back();
    out.push_back(last);
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MethodsTextTest : public ::testing::Test {
protected:
    // Fixing SOURCE_DATE_EPOCH makes the run date in the methods text predictable, so the first
    // test can match it exactly.
    MethodsTextTest() : epoch_("SOURCE_DATE_EPOCH", "1781611200") {  // 2026-06-16 12:00 UTC
        fs::create_directories(dir_ / "study");
        write_file(dir_ / "study" / "a.aois", square_aois_document({10, 20}));
        write_file(dir_ / "study" / "b.aois", square_aois_document({30}));
    }

    // Runs the CLI with `extra` over the study folder; returns the methods text
    // and keeps the JSON report in json_.
    std::string methods(const std::vector<std::string>& extra) {
        // The study folder comes last, after the extra options, so each test only supplies its own
        // options.
        std::vector<std::string> arguments{"--methods", (dir_ / "methods.md").string(), "--json",
                                           (dir_ / "report.json").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back((dir_ / "study").string());
        const test::ProgramRun run = run_cli(arguments, {}, dir_.path());
        // Statuses 0 and 1 both pass, since several tests feed in unreadable or empty inputs;
        // methods.md and report.json must exist either way.
        EXPECT_LE(run.status, 1) << run.err;
        const std::string text = read_file(dir_ / "methods.md");
        // json_ is overwritten on every call, so it always describes the latest run only.
        json_ = json::parse(read_file(dir_ / "report.json"));
        EXPECT_EQ(json_["methods"], text) << "the JSON report holds the same text";
        return text;
    }

    test::ScratchDir dir_;
    test::EnvironmentVariable epoch_;
    json json_;
};

TEST_F(MethodsTextTest, DefaultsStateTheRunTheCountsAndTheAreaRulesWithTheRunsOwnNumbers) {
    // Three inputs are to be skipped: two that aren't valid JSON and one whose Aois list is empty.
    write_file(dir_ / "study" / "broken.aois", "{not json");
    write_file(dir_ / "study" / "broken2.aois", "[1, 2");
    write_file(dir_ / "study" / "empty.aois", R"({"Aois": [], "Media": {"Width": 1, "Height": 1}})");
    // One AOI without a name: measured are the other two.
    write_file(dir_ / "study" / "c.aois",
               R"({"Media": {"Width": 100, "Height": 50}, "Aois": [
                   {"KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, {"X": 1, "Y": 0}, {"X": 1, "Y": 1}]}]},
                   {"Name": "x", "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, {"X": 4, "Y": 0}, {"X": 4, "Y": 4}]}]},
                   {"Name": "y", "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, {"X": 2, "Y": 0}, {"X": 2, "Y": 2}]}]}]})");
    const std::string text = methods({});
    const auto paragraphs = paragraphs_of(text);
    ASSERT_EQ(paragraphs.size(), 3u) << text;  // the run, the areas, the citation

    // The counts are the ones the run reports.
    const json& counts = json_["counts"];
    std::size_t rows = 0;
    for (const json& file : json_["files"]) rows += file["rows"].size();
    // Analysed are a, b and c, skipped are broken, broken2 and empty, and the five rows are 2 + 1
    // + 2, since c's nameless AOI isn't measured.
    EXPECT_EQ(counts["analysed"], 3);
    EXPECT_EQ(counts["skipped"], 3);
    EXPECT_EQ(rows, 5u);
    // QO_PROJECT_VERSION is pasted in as a string literal at compile time; the date comes from the
    // fixed SOURCE_DATE_EPOCH.
    EXPECT_TRUE(has(paragraphs[0],
                    "AOI sizes were computed with Quorrel - Ostrelle version " QO_PROJECT_VERSION
                    " on 2026-06-16 (UTC)."))
        << paragraphs[0];
    EXPECT_TRUE(has(paragraphs[0], "3 AOI files were analysed and 3 skipped (1 file had no AOIs") ||
                has(paragraphs[0], "3 AOI files were analysed and 3 skipped ("))
        << paragraphs[0];
    EXPECT_TRUE(has(paragraphs[0], "2 files could not be read as JSON")) << paragraphs[0];
    EXPECT_TRUE(has(paragraphs[0], "1 file had no AOIs")) << paragraphs[0];
    EXPECT_TRUE(has(paragraphs[0], "5 AOIs were measured; 1 AOI was left out as malformed")) << paragraphs[0];

    EXPECT_TRUE(has(paragraphs[1], "shoelace formula")) << paragraphs[1];
    EXPECT_TRUE(has(paragraphs[1], "first key frame")) << paragraphs[1];
    EXPECT_TRUE(has(paragraphs[1], "Width × Height")) << paragraphs[1];
    EXPECT_TRUE(has(paragraphs[1], "counted once for each of them")) << paragraphs[1];
    EXPECT_TRUE(has(paragraphs[1], "given to 1 decimal place.")) << paragraphs[1];
    EXPECT_EQ(paragraphs[2],
              "To cite the program: The Quorrel - Ostrelle developers, Quorrel - Ostrelle "
              "(version " QO_PROJECT_VERSION ") [computer software].");
    // With no extra options there are no paragraphs for overlays, viewing geometry, statistics or
    // groups.
    for (const char* absent : {"overlay", "degrees", "Statistics", "group"})
        EXPECT_FALSE(has(text, absent)) << absent;
    // The wording follows the count: 1 gives "place" and 3 gives "places".
    EXPECT_TRUE(has(methods({"--decimal-places", "3"}), "given to 3 decimal places."));
}

TEST_F(MethodsTextTest, EachOptionAddsItsParagraph) {
    // The groups file defines two groups, and the second one lists two patterns.
    write_file(dir_ / "groups.json", R"({"Small": ["AOI 1"], "All": ["AOI *", "x"]})");
    const struct {
        std::vector<std::string> options;
        std::string added;
    } cases[] = {
        {{"--coverage-checks"}, "non-zero winding rule"},
        {{"--stats-csv", (dir_ / "s.csv").string()}, "standard deviation with n − 1"},
        {{"--groups", (dir_ / "groups.json").string()},
         R"(2 AOI groups were defined: "Small" ("AOI 1") and "All" ("AOI *" and "x").)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.added);
        const std::string text = methods(c.options);
        // Each option adds exactly one paragraph to the three the defaults give.
        EXPECT_EQ(paragraphs_of(text).size(), 4u) << text;
        EXPECT_TRUE(has(text, c.added)) << text;
    }
}

// The screen and the eye as given, and what follows from them computed here
// independently: pitch and pixels per degree at the centre on both axes.
TEST_F(MethodsTextTest, ViewingGeometryIsStatedWithItsPitchAndPixelsPerDegreeOnBothAxes) {
    // The first case has equal pitches (531.36 / 1920 and 298.89 / 1080 are both about 0.27675
    // mm), the second is taller per pixel, and the third uses fit placement on a 400 x 300 mm
    // screen.
    const struct {
        std::string px, mm, placement;
        double width_px, height_px, width_mm, height_mm;
        bool square;
    } cases[] = {
        {"1920x1080", "531.36x298.89", "centre", 1920, 1080, 531.36, 298.89, true},
        {"1920x1080", "531.36x330", "centre", 1920, 1080, 531.36, 330, false},
        {"1000x1000", "400x300", "fit", 1000, 1000, 400, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mm + " " + c.placement);
        const std::string text = methods(
            {"--screen-px", c.px, "--screen-mm", c.mm, "--distance-mm", "650", "--placement", c.placement});
        const auto paragraphs = paragraphs_of(text);
        ASSERT_EQ(paragraphs.size(), 4u) << text;
        const std::string& p = paragraphs[2];
        const double pitch_x = c.width_mm / c.width_px, pitch_y = c.height_mm / c.height_px;
        // A relative tolerance of 0.05 % allows for the text's rounding of the printed figures.
        EXPECT_NEAR(number_after(p, "a pixel pitch of "), pitch_x, 5e-4 * pitch_x) << p;
        EXPECT_NEAR(number_after(p, "mm horizontally and "), pitch_y, 5e-4 * pitch_y) << p;
        EXPECT_NEAR(number_after(p, "viewed from "), 650, 0) << p;
        // A chord of one degree centred on the line of sight is 2 · d · tan(0.5°), and M_PI / 360
        // is half a degree in radians. At 650 mm that is about 11.345 mm, or about 41.0 px at
        // 0.27675 mm per pixel.
        const double degree_mm = 2 * 650 * std::tan(M_PI / 360);
        EXPECT_NEAR(number_after(p, "one degree spans "), degree_mm / pitch_x, 5e-4 * degree_mm / pitch_x)
            << p;
        EXPECT_NEAR(number_after(p, "px horizontally and "), degree_mm / pitch_y, 5e-4 * degree_mm / pitch_y)
            << p;
        EXPECT_EQ(has(p, "not square"), !c.square) << p;
        if (!c.square && c.placement == "centre") {
            // In the taller case, 330 / 1080 ≈ 0.30556 against 0.27675 gives a pixel about 10.41 %
            // taller than it is wide.
            EXPECT_NEAR(number_after(p, "a pixel is "), (pitch_y / pitch_x - 1) * 100, 0.01) << p;
        }
        // Both files have a 100 x 100 stimulus: one scale, min(1000/100, 1000/100).
        if (c.placement == "fit") {
            EXPECT_NEAR(number_after(p, "by a factor of "), 10, 0) << p;
        }
        EXPECT_TRUE(has(p, "exact solid angle")) << p;
        EXPECT_TRUE(has(p, "arctangents")) << p;
    }
}

// Whatever a name holds, the text stays plain and short: control characters
// replaced, long names cut, long lists summarised.
TEST_F(MethodsTextTest, NamesAreShownAsPlainTextAndLongListsAreSummarised) {
    // One name holds a blank line, a heading marker, a bell character and 10000 'w's; with the 999
    // generated groups that makes 1000 groups, each G group listing six patterns.
    json groups = json::object();
    groups[std::string("Evil\n\n# heading\x07") + std::string(10000, 'w')] = json::array({"*"});
    for (int g = 0; g < 999; ++g)
        groups["G" + std::to_string(g)] = json::array({"a*", "b", "c", "d", "e", "f"});
    write_file(dir_ / "groups.json", groups.dump());
    const std::string text = methods({"--groups", (dir_ / "groups.json").string()});
    // The 4000-byte limit still holds with the 10000-character name and the 1000 groups.
    EXPECT_LT(text.size(), 4000u);
    EXPECT_EQ(paragraphs_of(text).size(), 4u) << "no paragraph break from a name";
    // Each of the two newlines is replaced by the three-byte sequence shown, so no blank line can
    // split the paragraph.
    EXPECT_TRUE(has(text, "1000 AOI groups were defined, among them \"Evil\xEF\xBF\xBD\xEF\xBF\xBD# heading"))
        << text;
    // The long name is cut and ends with an ellipsis just before its closing quote.
    EXPECT_TRUE(has(text, "w…\"")) << text;
    // 1000 − 990 means ten groups are listed by name.
    EXPECT_TRUE(has(text, "and 990 more.")) << text;
    // Pattern lists are cut too: a G group shows five of its six patterns and then "and 1 more".
    EXPECT_TRUE(has(text, "\"e\", and 1 more)")) << text;
    // Every byte is checked, so a stray bell or carriage return anywhere fails.
    for (const char c : text) EXPECT_FALSE(c == '\x07' || c == '\r') << "control character in the text";
}

TEST_F(MethodsTextTest, TheMethodsOutputFollowsTheRulesOfEveryOutput) {
    // Naming an input file as the methods output must fail with status 2 and leave that file byte
    // for byte as it was.
    const std::string input = (dir_ / "study" / "a.aois").string();
    const std::string before = read_file(input);
    test::ProgramRun run = run_cli({"--methods", input, (dir_ / "study").string()}, {}, dir_.path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(read_file(input), before);
    // With "-" the text goes to standard output, where it must begin and end exactly like the file
    // version.
    run = run_cli({"--methods", "-", (dir_ / "study").string()}, {}, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("AOI sizes were computed with")) << run.out;
    EXPECT_TRUE(run.out.ends_with("[computer software].\n")) << run.out;
}

// The sheet holds the same paragraphs, one a row, then the settings in effect;
// read back by openpyxl. Off, there is no such sheet.
TEST_F(MethodsTextTest, TheMethodsSheetHoldsTheTextAndTheSettingsBeforeSummary) {
    // The settings come from config.json rather than from options; decimal_places 2 is expected
    // back in the settings table.
    write_file(dir_ / "config.json", R"({"methods_sheet": true, "decimal_places": 2})");
    const std::string text =
        methods({"--xlsx", (dir_ / "out.xlsx").string(), "--stats-csv", (dir_ / "s.csv").string()});
    const json book = test::read_workbook(dir_ / "out.xlsx");
    std::vector<std::string> names;
    for (const json& sheet : book["sheets"]) names.push_back(sheet["name"]);
    // The Methods sheet comes after the statistics sheet and before Summary.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "AOI Statistics", "Methods", "Summary"}));
    const json& rows = book["sheets"][3]["rows"];
    const auto paragraphs = paragraphs_of(text);
    // The sheet needs room for every paragraph, one row between them and the header, and the
    // header itself.
    ASSERT_GE(rows.size(), paragraphs.size() + 2);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) EXPECT_EQ(rows[i][0], paragraphs[i]);
    // Paragraphs fill rows 0 to n − 1, and the settings header sits at row n + 1.
    const std::size_t header = paragraphs.size() + 1;
    EXPECT_EQ(rows[header], json::array({"Setting", "Value"}));
    bool methods_row = false, places_row = false;
    for (std::size_t r = header + 1; r < rows.size(); ++r) {
        // The comparisons are between JSON values, so the setting must read back as the boolean
        // true and the number 2, not as text.
        if (rows[r][0] == "methods_sheet") methods_row = rows[r][1] == true;
        if (rows[r][0] == "decimal_places") places_row = rows[r][1] == 2;
    }
    EXPECT_TRUE(methods_row && places_row) << rows.dump();

    // With the sheet switched off and no --stats-csv, only the per-file sheets and Summary remain.
    write_file(dir_ / "config.json", R"({"methods_sheet": false})");
    methods({"--xlsx", (dir_ / "out.xlsx").string()});
    names.clear();
    const json without = test::read_workbook(dir_ / "out.xlsx");
    for (const json& sheet : without["sheets"]) names.push_back(sheet["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "Summary"}));
}

}  // namespace
}  // namespace qo
