// The "AOI Conditions" sheet read back by openpyxl against SciPy, and the names
// that differ only in case or blanks under the statistics table.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.h"
#include "scratch_dir.h"
#include "test_data.h"

namespace qo {
namespace {

using json = nlohmann::json;
using test::run_cli;
using test::write_file;

// Finds a sheet of the read-back workbook by name and returns its rows. The first sheet with that
// name wins, and a null value comes back when no sheet has it.
json sheet_rows(const json& book, const std::string& name) {
    for (const json& sheet : book["sheets"])
        if (sheet["name"] == name) return sheet["rows"];
    return json();
}

// Three conditions of unequal size: Welch's ANOVA for Face; Eyes is nowhere in
// "late" and has a single value in "mid"; Nose has the same size everywhere.
TEST(ConditionsWorkbook, SheetAgreesWithSciPyAndTheStatisticsSheetListsTheSpellings) {
    test::ScratchDir dir;
    // Each entry is a file name and its AOIs as name, width and height in pixels. Under
    // trimmed_casefold matching, "face" in c_early.aois and "Face " in b_mid.aois count as Face.
    // Face then appears in nine files, seven of them spelled exactly "Face": a_early, b_early,
    // a_mid and the four late ones.
    const std::vector<std::pair<std::string, std::vector<std::tuple<std::string, double, double>>>> files = {
        {"a_early.aois", {{"Face", 40, 50}, {"Eyes", 20, 10}, {"Nose", 10, 10}}},
        {"b_early.aois", {{"Face", 44, 52}, {"Eyes", 22, 10}, {"Nose", 10, 10}}},
        {"c_early.aois", {{"face", 38, 50}, {"Nose", 10, 10}}},
        {"a_mid.aois", {{"Face", 50, 50}, {"Eyes", 30, 12}, {"Nose", 10, 10}}},
        {"b_mid.aois", {{"Face ", 61, 50}, {"Nose", 10, 10}}},
        {"a_late.aois", {{"Face", 70, 55}, {"Nose", 10, 10}}},
        {"b_late.aois", {{"Face", 66, 50}, {"Nose", 10, 10}}},
        {"c_late.aois", {{"Face", 80, 50}, {"Nose", 10, 10}}},
        {"d_late.aois", {{"Face", 72, 51}, {"Nose", 10, 10}}}};
    json oracle_files = json::array();
    for (const auto& [name, rects] : files) {
        json aois = json::array(), want = json::array();
        // Every AOI becomes a rectangle from the origin to (w, h) in a single key frame, so its
        // area is exactly w times h pixels.
        for (const auto& [aoi, w, h] : rects) {
            aois.push_back({{"Name", aoi},
                            {"KeyFrames",
                             {{{"Vertices",
                                {{{"X", 0}, {"Y", 0}},
                                 {{"X", w}, {"Y", 0}},
                                 {{"X", w}, {"Y", h}},
                                 {{"X", 0}, {"Y", h}}}}}}}});
            // The share of the 30000 px stimulus in percent is w·h/30000·100 = w·h/300. For
            // example, Face at 40 x 50 in a_early.aois gives 2000/300 = 6.667 %.
            want.push_back({aoi, w * h / 300.0, nullptr});  // of a 300 x 100 stimulus
        }
        write_file(dir / name, json{{"Aois", aois}, {"Media", {{"Width", 300}, {"Height", 100}}}}.dump());
        oracle_files.push_back({{"name", name}, {"aois", want}});
    }
    // Each condition picks its files by suffix. nlohmann::json keeps object keys sorted, so the
    // dump written to conditions.json lists early, late, mid in that order.
    const json conditions = {{"early", {"*_early.aois"}}, {"mid", {"*_mid.aois"}}, {"late", {"*_late.aois"}}};
    write_file(dir / "conditions.json", conditions.dump());
    write_file(dir / "config.json", R"({"aoi_statistics": true, "aoi_name_matching": "trimmed_casefold"})");
    // Thirteen decimal places keep the rounding of each figure far below the 1e-9 relative
    // tolerance used in the comparisons below.
    std::vector<std::string> arguments = {"--conditions", "conditions.json",  "--xlsx",
                                          "book.xlsx",    "--decimal-places", "13"};
    for (const auto& file : files) arguments.push_back(file.first);
    const auto run = run_cli(arguments, {}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    // The expected figures come from test::conditions_oracle, given the same matching, conditions
    // and per-file shares as the run. It takes a list of cases and returns one result for each;
    // only the first is used.
    const json want = test::conditions_oracle(json::array(
        {{{"matching", "trimmed_casefold"}, {"conditions", conditions}, {"files", oracle_files}}}))[0];
    const json book = test::read_workbook(dir / "book.xlsx");
    std::vector<std::string> names;
    for (const json& sheet : book["sheets"]) names.push_back(sheet["name"]);
    // Only the last three sheet names are checked, because the per-file sheets come before them.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"AOI Statistics", "AOI Conditions", "Summary"}));

    const json rows = sheet_rows(book, "AOI Conditions");
    EXPECT_EQ(rows[0][0], "AOI Name");
    EXPECT_EQ(rows[0][7], "95 % CI Low Area (%)");
    EXPECT_EQ(rows[0][12], "Ratio Max/Min Area (%)");
    EXPECT_EQ(rows[0][18], "Note");
    // Compares a cell with an expected figure. A null expected value needs an empty cell.
    // Otherwise the gap may be at most the given fraction of the expected value, and the added
    // 1e-300 lets an expected 0 pass only on a cell of 0 or extremely near it.
    const auto expect_near = [](const json& cell, const json& expected, double relative,
                                const std::string& what) {
        if (expected.is_null()) {
            EXPECT_TRUE(cell.is_null()) << what << ": " << cell;
            return;
        }
        ASSERT_TRUE(cell.is_number()) << what << ": " << cell;
        EXPECT_LE(std::fabs(cell.get<double>() - expected.get<double>()),
                  relative * std::fabs(expected.get<double>()) + 1e-300)
            << what << ": " << cell << " for " << expected;
    };
    // Rows are read below the header in the oracle's order: for each AOI name, one row per
    // condition, then one comparison row. An extra or missing row in the sheet would shift every
    // later comparison.
    std::size_t r = 1;
    for (const json& name : want["names"]) {
        for (const json& row : name["rows"]) {
            const json& cells = rows[r++];
            SCOPED_TRACE(cells.dump());
            EXPECT_EQ(cells[0], name["aoi_name"]);
            EXPECT_EQ(cells[1], row["condition"]);
            EXPECT_EQ(cells[2], row["files"]);
            EXPECT_EQ(cells[3], row["missing_from"]);
            // The first entry of the condition's sizes is matched exactly; the seven after it are
            // matched within the tolerance, in columns 5 to 11.
            EXPECT_EQ(cells[4], row["sizes"][0][0]);
            for (std::size_t i = 1; i < 8; ++i) expect_near(cells[4 + i], row["sizes"][0][i], 1e-9, "figure");
        }
        const json& cells = rows[r++];
        SCOPED_TRACE(cells.dump());
        const json& c = name["comparison"];
        EXPECT_EQ(cells[0], name["aoi_name"]);
        EXPECT_EQ(cells[1], "early vs late vs mid");  // as the file lists them (json sorts its keys)
        expect_near(cells[12], c["ratio"], 1e-9, "ratio");
        EXPECT_EQ(cells[13], "Welch ANOVA");
        expect_near(cells[14], c["statistic"], 1e-9, "F");
        expect_near(cells[15], c["df1"], 1e-9, "df1");
        expect_near(cells[16], c["df2"], 1e-9, "df2");
        // When the oracle gives no p value, the sheet must leave the p cell empty and put text in
        // the Note column.
        if (c["p"].is_null()) {
            EXPECT_TRUE(cells[17].is_null());
            EXPECT_TRUE(cells[18].is_string());  // the row says why
        } else {
            EXPECT_NEAR(cells[17].get<double>(), c["p"].get<double>(), 1e-9);
        }
    }
    // Face, Eyes and Nose each end up as one name after matching. Face comes first in the oracle's
    // order and is the one that gets a p value.
    EXPECT_EQ(want["names"].size(), 3u);
    EXPECT_TRUE(want["names"][0]["comparison"]["p"].is_number()) << "Face is tested";

    // Below the statistics: one set, each spelling with its files, blanks shown.
    const json statistics = sheet_rows(book, "AOI Statistics");
    // The spelling block is located by its header, wherever it lands below the statistics table.
    std::size_t block = 0;
    while (block < statistics.size() && statistics[block][0] != "AOI Name Spelling") ++block;
    ASSERT_LT(block + 3, statistics.size());
    EXPECT_EQ(statistics[block + 1][0], "Face");
    // Column 2 of the Face row is 7, the number of files that spell it exactly so.
    EXPECT_EQ(statistics[block + 1][2], 7);
    EXPECT_EQ(statistics[block + 2][0], "face");
    EXPECT_EQ(statistics[block + 2][3], "c_early.aois");
    // The trailing blank of "Face " is written as U+2420, so this spelling can be told apart from
    // Face in the cell.
    EXPECT_EQ(statistics[block + 3][0], "Face\u2420");
    EXPECT_EQ(statistics[block + 3][3], "b_mid.aois");
    // The run also names the three spellings together on standard error.
    EXPECT_NE(run.err.find(R"(AOI names "Face", "face" and "Face " differ only in case or blanks)"),
              std::string::npos);
}

}  // namespace
}  // namespace qo
