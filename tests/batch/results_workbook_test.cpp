#include "results_workbook.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_log.h"
#include "file_size_limit.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "test_data.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::folder_entries;
using test::read_file;
using test::read_workbook;
using test::read_workbook_layout;
using test::write_file;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> sheet_names(const json& book) {
    std::vector<std::string> names;
    for (const auto& sheet : book["sheets"]) names.push_back(sheet["name"]);
    return names;
}

AoiRow row(const std::string& file, AoiName name, double area, double percent) {
    return AoiRow{file, std::move(name), area, percent};
}

class ResultsWorkbookTest : public ::testing::Test {
protected:
    void SetUp() override { reset_settings_to_defaults(); }
    test::ScratchDir dir;
};

TEST_F(ResultsWorkbookTest, SheetsRowsAndCellTypesReadBackAsWritten) {
    const fs::path path = dir / "results.xlsx";
    {
        ResultsWorkbook book(path);
        book.add_file_sheet("first.aois", {row("first.aois", std::string("Face"), 1234.5, 12.3),
                                           row("first.aois", std::int64_t{7}, 0.1, 100.0)});
        book.add_file_sheet("empty.aois", {});
        book.add_file_sheet("third.aois",
                            {
                                row("third.aois", 2.5, 1.0, 2.0),
                                row("third.aois", std::string("12"), 1234567.891234567, 0.30000000000000004),
                                row("third.aois", std::string("inf"), kInf, kInf),
                                row("third.aois", std::string(""), kNan, -kInf),
                                row("third.aois", std::string("Ünïcødé 😀"), 0.0, 0.0),
                            });
        book.add_summary_sheet(
            {{"first.aois", 112.30000000000001}, {"empty.aois", std::int64_t{0}}, {"third.aois", kNan}});
        book.close();
    }
    const json got = read_workbook(path);
    EXPECT_EQ(sheet_names(got), (std::vector<std::string>{"first", "third", "Summary"}));

    const json header = json::array({"File Name", "AOI Name", "Surface Area (px)", "Area (%)"});
    const json& first = got["sheets"][0]["rows"];
    EXPECT_EQ(first,
              json::array({header, {"first.aois", "Face", 1234.5, 12.3}, {"first.aois", 7, 0.1, 100.0}}));
    EXPECT_TRUE(got["sheets"][0]["header_bold"]);

    const json& third = got["sheets"][1]["rows"];
    ASSERT_EQ(third.size(), 6u);
    EXPECT_EQ(third[0], header);
    EXPECT_EQ(third[1], json::array({"third.aois", 2.5, 1.0, 2.0}));
    EXPECT_TRUE(third[1][2].is_number());
    EXPECT_EQ(third[2],
              json::array({"third.aois", "12", 1234567.891234567, 0.30000000000000004}));  // text stays text
    EXPECT_EQ(third[3], json::array({"third.aois", "inf", "inf", "inf"}));
    EXPECT_EQ(third[4], json::array({"third.aois", nullptr, "nan", "-inf"}));
    EXPECT_EQ(third[5], json::array({"third.aois", "Ünïcødé 😀", 0.0, 0.0}));

    EXPECT_EQ(got["sheets"][2]["rows"], json::array({{"Image", "Total AOI Coverage (%)"},
                                                     {"first.aois", 112.30000000000001},
                                                     {"empty.aois", 0},
                                                     {"third.aois", "nan"}}));
    EXPECT_TRUE(got["sheets"][2]["rows"][2][1].is_number());
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"results.xlsx"});
}

TEST_F(ResultsWorkbookTest, NoResultsGiveAnEmptySummaryWithoutHeader) {
    const fs::path path = dir / "empty.xlsx";
    ResultsWorkbook book(path);
    book.add_summary_sheet({});
    book.close();
    const json got = read_workbook(path);
    EXPECT_EQ(sheet_names(got), std::vector<std::string>{"Summary"});
    EXPECT_EQ(got["sheets"][0]["rows"], json::array());
}

// Every figure shows "decimal_places" decimals, whatever its value; names,
// texts and figures stored as text keep the general format, and so does a
// figure the format would show cut (2.25 with one decimal, as when the setting
// changed during the batch). The values never depend on the format.
TEST_F(ResultsWorkbookTest, FiguresShowDecimalPlacesDecimalsAndKeepTheirValues) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {1, "0.0"}, {0, "0"}, {-2, "0"}, {2, "0.00"}, {15, "0.000000000000000"}, {16, "General"}};
    FileCoverage coverage;
    coverage.aois = {{12.5, ""}, {std::nullopt, "geometry error"}};
    coverage.union_coverage = 0.5;
    coverage.outside_image = std::int64_t{0};
    for (const auto& [places, format] : cases) {
        SCOPED_TRACE(places);
        set_setting(kDecimalPlaces, places);
        const fs::path path = dir / ("formats" + std::to_string(places) + ".xlsx");
        ResultsWorkbook book(path);
        book.add_file_sheet(
            "f.aois",
            {row("f.aois", std::int64_t{7}, 1.0, 0.5), row("f.aois", std::string("Face"), 2.25, kInf)},
            &coverage);
        book.add_summary_sheet({{"f.aois", std::int64_t{0}}}, {&coverage});
        book.close();

        const json got = read_workbook(path);
        EXPECT_EQ(got["sheets"][0]["rows"][1], json({"f.aois", 7, 1, 0.5, 12.5, nullptr}));
        EXPECT_EQ(got["sheets"][0]["rows"][2],
                  json({"f.aois", "Face", 2.25, "inf", nullptr, "geometry error"}));
        EXPECT_EQ(got["sheets"][1]["rows"][1], json({"f.aois", 0, 0.5, nullptr, 0}));

        const std::string g = "General";
        // The format for a value with `decimals` decimals.
        const auto f = [&, places = places, format = format](int decimals) {
            return std::max<std::int64_t>(places, 0) >= decimals ? format : g;
        };
        const json layout = read_workbook_layout(path);
        EXPECT_EQ(layout[0]["formats"],
                  json({json(6, g), {g, g, f(0), f(1), f(1), g}, {g, g, f(2), g, g, g}}));
        EXPECT_EQ(layout[1]["formats"], json({json(5, g), {g, f(0), f(1), g, f(0)}}));
    }
}

// Each column is as wide as its header and its widest value as shown (wide
// characters count twice, figures with their decimals), with a small margin,
// and never wider than 60 characters; on every sheet.
TEST_F(ResultsWorkbookTest, ColumnsFitTheirHeaderAndWidestValueUpToSixtyCharacters) {
    set_setting(kDecimalPlaces, 3);
    const fs::path path = dir / "widths.xlsx";
    {
        ResultsWorkbook book(path);
        // "123456789.250" and "-12345678.500" have 13 characters; as number text, 12.
        book.add_file_sheet("a.aois",
                            {row("a.aois", std::string("顔顔顔顔顔顔顔顔顔顔顔顔"), 1.0, 123456789.25),
                             row("a.aois", std::string("Eye"), 2.5, -12345678.5)});
        book.add_file_sheet("b.aois", {row("b.aois", std::string(100, 'x'), 1e300, 1.0)});
        book.add_summary_sheet({{"a.aois", 12.5}, {"b.aois", std::int64_t{0}}});
        book.close();
    }
    const json layout = read_workbook_layout(path);
    ASSERT_EQ(layout.size(), 3u);
    // The widest shown text of each column, header included; 60 where capped.
    const std::vector<std::vector<double>> widest{{9, 24, 17, 13}, {9, 60, 60, 8}, {6, 22}};
    for (std::size_t sheet = 0; sheet < widest.size(); ++sheet) {
        SCOPED_TRACE(layout[sheet]["name"].get<std::string>());
        const json& widths = layout[sheet]["widths"];
        ASSERT_EQ(widths.size(), widest[sheet].size());
        for (std::size_t col = 0; col < widths.size(); ++col) {
            SCOPED_TRACE(col);
            ASSERT_TRUE(widths[col].is_number());
            const double width = widths[col];
            if (widest[sheet][col] == 60) {
                EXPECT_NEAR(width, 60, 1);
            } else {
                EXPECT_GT(width, widest[sheet][col]);
                EXPECT_LE(width, widest[sheet][col] + 4);
            }
        }
    }
}

TEST_F(ResultsWorkbookTest, SheetNamesAreCutCleanedAndMadeUnique) {
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    std::string e_acute_40;
    for (int i = 0; i < 40; ++i) e_acute_40 += "é";
    const struct {
        std::string file_name;
        std::int64_t max_length;
        std::string expected;
    } cases[] = {
        {"a.b.aois", 31, "a.b"},
        {"noextension", 31, "noextension"},
        {forty + ".aois", 31, forty.substr(0, 31)},
        {forty + ".aois", 10, "abcdefghij"},
        {"Zyxwvutsrqponm.aois", 10, "Zyxwvutsrq"},
        {"Klmnopqrstuvw.aois", 0, "Klmnopqrstuvw"},              // below 1 counts as 31
        {forty + "2.aois", 1000, forty.substr(0, 27) + " (2)"},  // capped at 31, then made unique
        {"x[1]:*?/\\y.aois", 31, "x_1______y"},
        {"'quoted'.aois", 31, "_quoted_"},
        {"it's'''''''''.aois", 5, "it's_"},  // an apostrophe left at the end by the cut
        {"tab\there.aois", 31, "tab_here"},
        {".aois", 31, "Sheet"},
        {"bad\xff.aois", 31, "bad\xef\xbf\xbd"},
        {e_acute_40 + ".aois", 31, e_acute_40.substr(0, 62)},  // characters, not bytes
        {"summary.aois", 31, "summary (2)"},
        {"SUMMARY.aois", 31, "SUMMARY (3)"},
        {"History.aois", 31, "History (2)"},
        {"A.B.aois", 31, "A.B (2)"},
        {"a.b.xlsx", 31, "a.b (3)"},
        {"Sheet.aois", 31, "Sheet (2)"},
        {"Aaaaaaaaaa.aois", 4, "Aaaa"},
        {"aaaaBBBB.aois", 4, "a (2)"},  // a limit shorter than the suffix keeps one character
    };
    const fs::path path = dir / "names.xlsx";
    ResultsWorkbook book(path);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        set_setting("sheet_name_max_length", c.max_length);
        book.add_file_sheet(c.file_name, {row(c.file_name, std::string("x"), 1.0, 1.0)});
        expected.push_back(c.expected);
    }
    // The 41-character name repeated after a 31-character sheet of the same stem.
    set_setting("sheet_name_max_length", 31);
    book.add_file_sheet(forty + "3.aois", {row("y", std::string("x"), 1.0, 1.0)});
    expected.push_back(forty.substr(0, 27) + " (3)");
    book.add_summary_sheet({});
    expected.push_back("Summary");
    book.close();

    const json got = read_workbook(path);
    EXPECT_EQ(sheet_names(got), expected);
    EXPECT_EQ(got["sheets"][12]["rows"][1][0], "bad\xef\xbf\xbd.aois");  // cell text stays readable
}

// Spreadsheet programs compare sheet names under full Unicode case folding,
// and rename one of two names that fold alike when they open the file.
TEST_F(ResultsWorkbookTest, NamesEqualUnderUnicodeCaseFoldingAreMadeUnique) {
    const struct {
        std::string file_name;
        std::string expected;
    } cases[] = {
        {"λόγος.aois", "λόγος"},
        {"ΛΌΓΟΣ.aois", "ΛΌΓΟΣ (2)"},  // final sigma and capital sigma fold to one letter
        {"λόγοσ.aois", "λόγοσ (3)"},
        {"ſ.aois", "ſ"},  // long s folds to s
        {"S.aois", "S (2)"},
        {"Straße.aois", "Straße"},  // sharp s folds to ss
        {"STRASSE.aois", "STRASSE (2)"},
        {"ǅ.aois", "ǅ"},  // title-case digraph, its capital and small forms
        {"Ǆ.aois", "Ǆ (2)"},
        {"ǆ.aois", "ǆ (3)"},
        {"Ωmega.aois", "Ωmega"},  // the ohm sign folds to omega
        {"ωMEGA.aois", "ωMEGA (2)"},
    };
    const fs::path path = dir / "folded.xlsx";
    ResultsWorkbook book(path);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        book.add_file_sheet(c.file_name, {row(c.file_name, std::string("x"), 1.0, 1.0)});
        expected.push_back(c.expected);
    }
    book.add_summary_sheet({});
    expected.push_back("Summary");
    book.close();
    EXPECT_EQ(sheet_names(read_workbook(path)), expected);
}

TEST_F(ResultsWorkbookTest, SheetStemCountsCharactersAndCleans) {
    EXPECT_EQ(sheet_stem("a.b.aois", 31), "a.b");
    EXPECT_EQ(sheet_stem("x:y?.aois", -5), "x_y_");
    EXPECT_EQ(sheet_stem("日本語のファイル.aois", 3), "日本語");
}

// The run stamp records the length its setting's row reads; sheets must be cut to it.
TEST_F(ResultsWorkbookTest, SheetStemsAreCutToTheLengthTheStampRecords) {
    const std::string long_name = std::string(40, 'n') + ".aois";
    for (const std::int64_t stored :
         {std::numeric_limits<std::int64_t>::min(), std::int64_t{-5}, std::int64_t{0}, std::int64_t{1},
          std::int64_t{12}, std::int64_t{31}, std::int64_t{32}, std::numeric_limits<std::int64_t>::max()}) {
        const SettingReading reading = read_setting(kSheetNameMaxLength, SettingValue(stored));
        EXPECT_EQ(static_cast<std::int64_t>(sheet_stem(long_name, stored).size()),
                  reading.used.get<std::int64_t>())
            << stored;
    }
}

TEST_F(ResultsWorkbookTest, OverlongTextIsCutToWhatACellHolds) {
    std::string long_name;
    for (int i = 0; i < 40000; ++i) long_name += "é";
    const fs::path path = dir / "long.xlsx";
    ResultsWorkbook book(path);
    book.add_file_sheet("f.aois", {row(std::string(40000, 'f'), long_name, 1.0, 1.0)});
    book.add_summary_sheet({});
    book.close();
    const json got = read_workbook(path);
    const json& cells = got["sheets"][0]["rows"][1];
    EXPECT_EQ(cells[0], std::string(32767, 'f'));
    EXPECT_EQ(cells[1], long_name.substr(0, 2 * 32767));
}

// A file with more AOIs than a sheet holds fills its sheet to the last row
// and says how many rows did not fit; the other sheets and the Summary are
// written whole. A small sheet stands in for the format's 1,048,576 rows.
TEST_F(ResultsWorkbookTest, RowsBeyondTheSheetLimitAreLeftOutWithOneErrorLine) {
    open_log(dir / "aoi_tool.log");
    std::string aois;
    for (int i = 1; i <= 7; ++i)
        aois += std::string(aois.empty() ? "" : ", ") + "{\"Name\": \"AOI " + std::to_string(i) +
                "\", \"KeyFrames\": [{\"Vertices\": [{\"X\": 0, \"Y\": 0}, {\"X\": " + std::to_string(i) +
                ", \"Y\": 0}, {\"X\": 0, \"Y\": 10}]}]}";
    write_file(dir / "many.aois", "{\"Aois\": [" + aois + "], \"Media\": {\"Width\": 100, \"Height\": 100}}");
    write_file(dir / "few.aois", test::square_aois_document({10, 20}));
    const auto many = process_file((dir / "many.aois").string());
    const auto few = process_file((dir / "few.aois").string());
    ASSERT_TRUE(many && few);
    ASSERT_EQ(many->aoi_data.size(), 7u);

    const fs::path path = dir / "limited.xlsx";
    {
        ResultsWorkbook book(path, 5);  // a header and four rows per sheet
        book.add_file_sheet(many->file_name, many->aoi_data);
        book.add_file_sheet(few->file_name, few->aoi_data);
        book.add_summary_sheet({many->summary, few->summary});
        book.close();
    }
    const json got = read_workbook(path);
    EXPECT_EQ(sheet_names(got), (std::vector<std::string>{"many", "few", "Summary"}));
    const json& limited = got["sheets"][0]["rows"];
    ASSERT_EQ(limited.size(), 5u);
    EXPECT_EQ(limited[4], json::array({"many.aois", "AOI 4", 20.0, 0.2}));
    EXPECT_EQ(got["sheets"][1]["rows"].size(), 3u);
    EXPECT_EQ(got["sheets"][2]["rows"],
              json::array({{"Image", "Total AOI Coverage (%)"}, {"many.aois", 1.4}, {"few.aois", 5.0}}));
    const std::string log = read_file(dir / "aoi_tool.log");
    EXPECT_NE(log.find(" - ERROR - Too many AOIs for one sheet in file: many.aois (3 rows left out)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("few.aois"), std::string::npos);
}

// The format's own limit: 1,048,576 rows, header included. A few seconds and
// about 700 MB; skipped under the sanitizers, where it would take minutes and
// gigabytes to check the same library calls again.
TEST_F(ResultsWorkbookTest, ASheetHoldsTheFormatsRowLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "too large for a sanitizer build";
#endif
    open_log(dir / "aoi_tool.log");
    const std::size_t rows_in_file = 1048576;  // one more than fits beside the header
    std::vector<AoiRow> rows(rows_in_file, row("big.aois", std::int64_t{0}, 1.0, 2.0));
    rows.back().aoi_name = std::int64_t{-1};
    const fs::path path = dir / "big.xlsx";
    {
        ResultsWorkbook book(path);
        book.add_file_sheet("big.aois", rows);
        rows.clear();
        rows.shrink_to_fit();
        book.add_file_sheet("small.aois", {row("small.aois", std::string("A"), 1.0, 2.0)});
        book.add_summary_sheet({{"big.aois", 3.0}, {"small.aois", 4.0}});
        book.close();
    }
    // The sheet is too large to read back cell by cell in a test; its rows are counted in the XML.
    const std::string script =
        "import re, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "big = z.read('xl/worksheets/sheet1.xml').decode()\n"
        "last = re.match(r'<row r=\"(\\d+)\"', big[big.rfind('<row '):]).group(1)\n"
        "print(big.count('<row '), last, big.count('<v>-1</v>'), len(z.read('xl/worksheets/sheet3.xml')) > "
        "0)\n";
    write_file(dir / "count_rows.py", script);
    const std::string command = "python3 " + (dir / "count_rows.py").string() + " " + path.string();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "1048576 1048576 0 True\n");  // the last AOI did not fit
    EXPECT_NE(read_file(dir / "aoi_tool.log")
                  .find(" - ERROR - Too many AOIs for one sheet in file: big.aois (1 row left out)\n"),
              std::string::npos);
}

// "AOI Groups" comes after the file sheets and before "AOI Statistics" (when
// there is one) and "Summary"; a file that would take its name is renamed.
// Every analysed file has its rows, also one without a sheet; a group without
// members shows 0s and a failed union empty cells.
TEST_F(ResultsWorkbookTest, GroupsSheetListsEachFileAndGroupBeforeStatisticsAndSummary) {
    set_setting(kDecimalPlaces, 2);
    const AoiGroups groups{{"Faces", {"Face*"}}, {"Text", {"Line?"}}};
    GroupFigures faces;
    faces.members = 2;
    faces.sum_area = 30.5;
    faces.union_coverage = Number{25.25};
    faces.overlap = Number{5.25};
    GroupFigures failed;
    failed.members = 1;
    failed.sum_area = 12.0;
    failed.union_coverage.reset();
    failed.overlap.reset();
    const std::vector<GroupFigures> first{faces, GroupFigures{}};
    const std::vector<GroupFigures> second{failed, GroupFigures{}};
    GroupStatistics faces_statistics{"Faces", 3, 2, 0, {}};
    faces_statistics.union_coverage.n = 1;
    faces_statistics.union_coverage.mean = 25.25;
    faces_statistics.union_coverage.min = 25.25;
    const json header = {"File Name",          "Group",      "Members", "Sum Area (%)",
                         "Union Coverage (%)", "Overlap (%)"};
    const json rows = {header,
                       {"AOI Groups.aois", "Faces", 2, 30.5, 25.25, 5.25},
                       {"AOI Groups.aois", "Text", 0, 0, 0, 0},
                       {"empty.aois", "Faces", 1, 12, nullptr, nullptr},
                       {"empty.aois", "Text", 0, 0, 0, 0}};
    for (const bool statistics : {false, true}) {
        SCOPED_TRACE(statistics);
        const fs::path path = dir / (statistics ? "statistics.xlsx" : "groups.xlsx");
        ResultsWorkbook book(path);
        book.reserve_groups_sheet();
        if (statistics) book.reserve_statistics_sheet();
        book.add_file_sheet("AOI Groups.aois", {row("AOI Groups.aois", std::string("Face_1"), 10.0, 20.0)});
        book.add_file_sheet("empty.aois", {});
        book.add_groups_sheet(groups, {{"AOI Groups.aois", &first}, {"empty.aois", &second}});
        if (statistics) {
            NameStatistics name{"Face_1", 1, 1, 1, {}};
            name.sizes[0].mean = 20.0;
            book.add_statistics_sheet({name}, false, {faces_statistics, {"Text", 0, 0, 2, {}}});
        }
        book.add_summary_sheet({{"AOI Groups.aois", 20.0}, {"empty.aois", std::int64_t{0}}});
        book.close();

        const json got = read_workbook(path);
        std::vector<std::string> names{"AOI Groups (2)", "AOI Groups", "Summary"};
        if (statistics) names.insert(names.begin() + 2, "AOI Statistics");
        ASSERT_EQ(sheet_names(got), names);
        EXPECT_EQ(got["sheets"][1]["rows"], rows);
        EXPECT_TRUE(got["sheets"][1]["header_bold"]);
        const std::string g = "General";
        const std::string f = "0.00";
        const json layout = read_workbook_layout(path);
        EXPECT_EQ(layout[1]["formats"][1], json({g, g, g, f, f, f}));
        EXPECT_EQ(layout[1]["formats"][3], json({g, g, g, f, g, g}));  // the empty cells keep none
        if (!statistics) continue;
        const json& table = got["sheets"][2]["rows"];
        ASSERT_EQ(table.size(), 6u);
        EXPECT_EQ(table[1][0], "Face_1");
        EXPECT_EQ(table[2], json(18, nullptr));
        EXPECT_EQ(table[3], json({"Group", "Members", "Files", "Missing From", "N Union Coverage (%)",
                                  "Mean Union Coverage (%)", "SD Union Coverage (%)",
                                  "Min Union Coverage (%)", "Median Union Coverage (%)",
                                  "Max Union Coverage (%)", "CV (% of Mean) Union Coverage (%)", nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
        EXPECT_EQ(table[4], json({"Faces", 3, 2, 0, 1, 25.25, nullptr, 25.25, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
        EXPECT_EQ(table[5], json({"Text", 0, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
    }
}

// Rows beyond what a sheet holds are left out with one ERROR line; figures
// that do not match the groups abandon the workbook.
TEST_F(ResultsWorkbookTest, GroupsAndStatisticsSheetsKeepToTheSheetLimitAndMismatchedFiguresAreRefused) {
    open_log(dir / "aoi_tool.log");
    const AoiGroups groups{{"A", {"*"}}, {"B", {"*"}}};
    const std::vector<GroupFigures> two(2);
    const fs::path path = dir / "limited.xlsx";
    {
        ResultsWorkbook book(path, 4);  // a header and three rows per sheet
        book.add_groups_sheet(groups, {{"one.aois", &two}, {"two.aois", &two}});
        book.add_summary_sheet({});
        book.close();
    }
    const json rows = read_workbook(path)["sheets"][0]["rows"];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], json({"two.aois", "A", 0, 0, 0, 0}));
    const std::string log = read_file(dir / "aoi_tool.log");
    EXPECT_NE(log.find(" - ERROR - Too many rows for the sheet AOI Groups (1 row left out)\n"),
              std::string::npos)
        << log;

    // The statistics sheet keeps its groups' block whole and leaves names out first.
    const fs::path statistics = dir / "statistics_limited.xlsx";
    {
        ResultsWorkbook book(statistics, 6);  // a header and five rows
        book.add_statistics_sheet({NameStatistics{"N1", 1, 1, 0, {}}, NameStatistics{"N2", 1, 1, 0, {}}},
                                  false,
                                  {GroupStatistics{"A", 1, 1, 0, {}}, GroupStatistics{"B", 1, 1, 0, {}}});
        book.add_summary_sheet({});
        book.close();
    }
    const json table = read_workbook(statistics)["sheets"][0]["rows"];
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table[1][0], "N1");
    EXPECT_EQ(table[2], json(std::vector<json>(table[2].size(), nullptr)));
    EXPECT_EQ(table[3][0], "Group");
    EXPECT_EQ(table[4][0], "A");
    EXPECT_EQ(table[5][0], "B");
    EXPECT_NE(read_file(dir / "aoi_tool.log")
                  .find(" - ERROR - Too many rows for the sheet AOI Statistics (1 row left out)\n"),
              std::string::npos);

    const fs::path mismatch = dir / "mismatch.xlsx";
    ResultsWorkbook book(mismatch);
    const std::vector<GroupFigures> one(1);
    EXPECT_THROW(book.add_groups_sheet(groups, {{"f.aois", &one}}), WorkbookError);
    EXPECT_THROW(book.close(), WorkbookError);
    EXPECT_FALSE(fs::exists(mismatch));
}

using test::FileSizeLimit;

void fill(ResultsWorkbook& book) {
    std::vector<AoiRow> rows;
    for (int i = 0; i < 200; ++i) rows.push_back(row("f.aois", "AOI " + std::to_string(i), i * 1.5, i / 7.0));
    book.add_file_sheet("f.aois", rows);
    book.add_summary_sheet({{"f.aois", 42.0}});
}

TEST_F(ResultsWorkbookTest, FailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
    const fs::path path = dir / "out.xlsx";
    write_file(path, "earlier workbook");
    {
        ResultsWorkbook book(path);
        fill(book);
        FileSizeLimit limit(2000);
        try {
            book.close();
            ADD_FAILURE() << "close() succeeded under a 2000-byte file limit";
        } catch (const WorkbookError& e) {
            // Names the file the user chose, not the temporary one.
            EXPECT_EQ(std::string(e.what()).find(".tmp"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("out.xlsx"), std::string::npos) << e.what();
        }
        EXPECT_THROW(book.close(), WorkbookError);  // an abandoned workbook stays abandoned
    }
    EXPECT_EQ(read_file(path), "earlier workbook");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.xlsx"});
}

// The library writes each part to a temporary file before zipping it; a part
// cut short there must fail the workbook, never give a damaged one. Parts far
// larger than their compressed form show it: the archive itself still fits.
TEST_F(ResultsWorkbookTest, APartCutShortByAFullDiskFailsAndKeepsTheEarlierFile) {
    const fs::path path = dir / "out.xlsx";
    std::vector<AoiRow> rows;
    for (int i = 0; i < 5000; ++i) rows.push_back(row("f.aois", "AOI", i * 1.5, i / 4.0));
    std::vector<AoiRow> exact_rows = rows;  // seventeen digits: the exact-number pass runs too
    for (AoiRow& r : exact_rows) r.area_percent = r.surface_area / 7.0 + 0.1;
    const struct {
        rlim_t limit;
        bool exact;
        bool fits;
    } cases[] = {
        {4 << 10, false, false}, {64 << 10, false, false}, {256 << 10, false, false}, {4 << 10, true, false},
        {64 << 10, true, false}, {256 << 10, true, false}, {64 << 20, false, true},   {64 << 20, true, true},
    };
    for (const auto& c : cases)
        for (const unsigned threads : {1u, 4u}) {  // the parts read back on one thread or several
            SCOPED_TRACE(std::to_string(c.limit) + (c.exact ? " exact" : "") + ", threads " +
                         std::to_string(threads));
            write_file(path, "earlier workbook");
            bool closed = false;
            {
                ResultsWorkbook book(path);
                book.set_check_threads(threads);
                book.add_file_sheet("f.aois", c.exact ? exact_rows : rows);
                book.add_summary_sheet({{"f.aois", 42.0}});
                FileSizeLimit limit(c.limit);
                try {
                    book.close();
                    closed = true;
                } catch (const WorkbookError& e) {
                    EXPECT_NE(std::string(e.what()).find("out.xlsx"), std::string::npos) << e.what();
                }
            }
            EXPECT_EQ(closed, c.fits);
            EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.xlsx"});
            if (!closed) {
                EXPECT_TRUE(read_file(path) == "earlier workbook");  // not the binary dump on failure
                continue;
            }
            // Whatever close() reports as written must read back whole.
            const json got = read_workbook(path);
            const json& sheet = got["sheets"][0]["rows"];
            ASSERT_EQ(sheet.size(), 5001u);
            EXPECT_EQ(sheet[4999], json::array({"f.aois", "AOI", 4998 * 1.5,
                                                c.exact ? 4998 * 1.5 / 7.0 + 0.1 : 4998 / 4.0}));
        }
}

// A file name of 250 bytes is valid; the temporary name beside it must be too.
TEST_F(ResultsWorkbookTest, ALongButValidFileNameIsWritten) {
    const fs::path path = dir / (std::string(245, 'w') + ".xlsx");
    ResultsWorkbook book(path);
    fill(book);
    book.close();
    EXPECT_EQ(sheet_names(read_workbook(path)), (std::vector<std::string>{"f", "Summary"}));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{path.filename().string()});
}

TEST_F(ResultsWorkbookTest, OtherFailuresThrowAndCleanUp) {
    // A folder that does not exist, or a folder in the file's place: the first call fails.
    fs::create_directory(dir / "taken.xlsx");
    EXPECT_THROW(ResultsWorkbook(dir / "missing" / "out.xlsx"), WorkbookError);
    EXPECT_THROW(ResultsWorkbook(dir / "taken.xlsx"), WorkbookError);
    // Never closed: nothing is written.
    {
        ResultsWorkbook book(dir / "unclosed.xlsx");
        fill(book);
    }
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"taken.xlsx"});
}

TEST_F(ResultsWorkbookTest, ReplacesAnExistingWorkbook) {
    const fs::path path = dir / "out.xlsx";
    write_file(path, "earlier workbook");
    ResultsWorkbook book(path);
    fill(book);
    book.close();
    EXPECT_EQ(sheet_names(read_workbook(path)), (std::vector<std::string>{"f", "Summary"}));
}

}  // namespace
}  // namespace qo
