// quorrel-ostrelle-batch with conditions: the files sorted into conditions,
// AOI names brought together as --name-matching says, and the sizes per
// condition and the tests between them in CSV and JSON, against SciPy.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.h"
#include "scratch_dir.h"
#include "test_data.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_file;
using test::run_cli;
using test::write_file;

// An AOI file of named squares at the corner of a 100 x 100 stimulus.
std::string named_squares(const std::vector<std::pair<std::string, int>>& squares) {
    // Each square becomes one key frame with four vertices from (0, 0) to (s, s); on the 100 x 100
    // stimulus a side of s covers s * s / 100 percent, so a side of 10 covers 1 percent.
    json aois = json::array();
    for (const auto& [name, s] : squares)
        aois.push_back({{"Name", name},
                        {"KeyFrames",
                         {{{"Vertices",
                            {{{"X", 0}, {"Y", 0}},
                             {{"X", s}, {"Y", 0}},
                             {{"X", s}, {"Y", s}},
                             {{"X", 0}, {"Y", s}}}}}}}});
    return json{{"Aois", aois}, {"Media", {{"Width", 100}, {"Height", 100}}}}.dump();
}

// Only text ended by a newline becomes a line: anything after the last '\n' is dropped, and an
// empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Splits at every comma with no regard to quotes, so a quoted field that holds commas comes apart;
// the result always has at least one field, and an empty line gives one empty field.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (const char c : line) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// write_study must run before each run_cli call, since it writes the study folder and conditions
// file into dir_ and fills oracle_input_ with the same data.
class CliConditionsTest : public ::testing::Test {
protected:
    // Face in every file, spelled three ways; Hand only in one congruent file;
    // other.aois in no condition.
    void write_study() {
        // Each file with its squares' names and sides; the expected area of an AOI is side * side
        // / 100 percent, e.g. a side of 12 gives 1.44.
        const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> files = {
            {"s1_con.aois", {{"Face", 10}, {"Hand", 5}}},
            {"s2_con.aois", {{"Face", 20}}},
            {"s3_con.aois", {{"face ", 30}}},
            {"s1_inc.aois", {{"Face", 12}}},
            {"s2_inc.aois", {{"Face", 40}}},
            {"other.aois", {{"Face", 50}}}};
        fs::create_directories(dir_ / "study");
        json oracle_files = json::array();
        for (const auto& [name, squares] : files) {
            write_file(dir_ / "study" / name, named_squares(squares));
            json aois = json::array();
            // Each AOI reaches the oracle as its name, its area percent and a null third value.
            for (const auto& [aoi, side] : squares) aois.push_back({aoi, side * side / 100.0, nullptr});
            oracle_files.push_back({{"name", name}, {"aois", aois}});
        }
        write_file(dir_ / "conditions.json",
                   R"({"congruent": ["*_con.aois"], "incongruent": ["*_inc.aois"]})");
        // The oracle gets the conditions parsed back from the file just written, so it and the
        // program read the same patterns.
        oracle_input_ = {{"conditions", json::parse(read_file(dir_ / "conditions.json"))},
                         {"files", oracle_files}};
    }

    test::ScratchDir dir_;
    json oracle_input_;
};

TEST_F(CliConditionsTest, ConditionsAndComparisonAgreeWithSciPyInCsvAndJson) {
    write_study();
    // Twelve decimal places keep enough digits in the CSV for the 1e-9 tolerance used below.
    const auto run =
        run_cli({"--conditions", "conditions.json", "--name-matching", "trimmed_casefold", "--conditions-csv",
                 "conditions.csv", "--comparison-csv", "comparison.csv", "--json", "all.json", "--stats-csv",
                 "stats.csv", "--decimal-places", "12", "--log", "run.log", "study"},
                {}, dir_.path());
    // With trimmed_casefold, "face " in s3_con.aois counts as Face, yet the run still warns that
    // the two spellings differ.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("AOI names \"Face\" and \"face \" differ only in case or blanks"),
              std::string::npos)
        << run.err;
    const std::string log = read_file(dir_ / "run.log");
    EXPECT_NE(log.find("WARNING"), std::string::npos);
    EXPECT_NE(log.find("1 file belongs to no condition and is left out of the comparison"), std::string::npos)
        << log;

    const std::vector<std::string> table = lines(read_file(dir_ / "conditions.csv"));
    const std::vector<std::string> tests = lines(read_file(dir_ / "comparison.csv"));
    // A header and one row per name and condition: Face and Hand, each in congruent and
    // incongruent.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(
        table[0],
        "aoi_name,condition,files,missing_from,n,mean_area_percent,sd_area_percent,ci95_low_area_percent,"
        "ci95_high_area_percent,median_area_percent,min_area_percent,max_area_percent");
    // A header and one comparison row per name, Face then Hand.
    ASSERT_EQ(tests.size(), 3u);
    EXPECT_EQ(tests[0], "aoi_name,conditions,ratio_max_min_area_percent,test,statistic,df1,df2,p,note");

    // The oracle takes an array of inputs and gives one result per input; element 0 is this run.
    oracle_input_["matching"] = "trimmed_casefold";
    const json want = test::conditions_oracle(json::array({oracle_input_}))[0];
    const json document = json::parse(read_file(dir_ / "all.json"));
    ASSERT_EQ(document["conditions"].size(), 4u);
    ASSERT_EQ(document["comparison"].size(), 2u);
    // A null expected value asks for an empty field; otherwise the tolerance is absolute up to a
    // magnitude of 1 and relative above it, so an expected 250 allows 2.5e-7.
    const auto near = [](const std::string& field, const json& expected, double tolerance) {
        if (expected.is_null()) return field.empty();
        return !field.empty() && std::fabs(std::stod(field) - expected.get<double>()) <=
                                     tolerance * std::max(1.0, std::fabs(expected.get<double>()));
    };
    // line starts at 1 to skip the CSV header, and line - 1 indexes the JSON conditions, so CSV
    // rows, JSON entries and the oracle's names and rows must come in the same order.
    std::size_t line = 1;
    for (std::size_t n = 0; n < want["names"].size(); ++n) {
        const json& name = want["names"][n];
        for (const json& row : name["rows"]) {
            SCOPED_TRACE(table[line]);
            const std::vector<std::string> f = fields(table[line]);
            const json& entry = document["conditions"][line - 1];
            EXPECT_EQ(f[0], name["aoi_name"]);
            EXPECT_EQ(entry["aoi_name"], name["aoi_name"]);
            EXPECT_EQ(f[1], row["condition"]);
            EXPECT_EQ(entry["condition"], row["condition"]);
            EXPECT_EQ(std::stoi(f[2]), row["files"]);
            EXPECT_EQ(std::stoi(f[3]), row["missing_from"]);
            const json& figures = row["sizes"][0];
            // Columns 4 to 11 hold n, mean, sd, the two 95% bounds, median, min and max; the JSON
            // key is "n" for the first and the figure's name plus "_area_percent" for the rest,
            // and an empty CSV field must be JSON null.
            for (std::size_t i = 0; i < 8; ++i) {
                EXPECT_TRUE(near(f[4 + i], figures[i], 1e-9))
                    << i << ": " << f[4 + i] << " for " << figures[i];
                EXPECT_EQ(entry[i == 0 ? "n"
                                       : std::string(json::parse(R"(["","mean","sd","ci95_low","ci95_high",
                    "median","min","max"])")[i]) +
                                             "_area_percent"],
                          f[4 + i].empty() ? json() : json::parse(f[4 + i]));
            }
            ++line;
        }
        // The n-th name's comparison is CSV row n + 1, after the header.
        SCOPED_TRACE(tests[n + 1]);
        const std::vector<std::string> t = fields(tests[n + 1]);
        const json& c = name["comparison"];
        EXPECT_EQ(t[0], name["aoi_name"]);
        EXPECT_EQ(t[1], "congruent vs incongruent");
        EXPECT_EQ(t[3], "Welch t");
        EXPECT_TRUE(near(t[2], c["ratio"], 1e-9));
        EXPECT_TRUE(near(t[4], c["statistic"], 1e-9));
        EXPECT_TRUE(near(t[5], c["df1"], 1e-9));
        // df2 stays empty for a Welch t test.
        EXPECT_TRUE(t[6].empty());
        // The oracle may give no p value; then the field must be empty, otherwise it is checked
        // against an absolute tolerance.
        if (c["p"].is_null())
            EXPECT_TRUE(t[7].empty());
        else
            EXPECT_NEAR(std::stod(t[7]), c["p"].get<double>(), 1e-9);
    }
    EXPECT_EQ(tests[1].substr(0, 5), "Face,");
    EXPECT_EQ(document["comparison"][0]["note"], "");
    // Hand is in one congruent file only: no test, and the row says why.
    EXPECT_EQ(tests[2],
              "Hand,congruent vs incongruent,,Welch t,,,,,\"condition \"\"congruent\"\" has fewer than two "
              "values\"");
    EXPECT_EQ(document["comparison"][1]["note"], "condition \"congruent\" has fewer than two values");
}

TEST_F(CliConditionsTest, NamesMeetOnlyAsAskedAndMalformedConditionsWriteNothing) {
    write_study();
    // As written, "face " is a name of its own; the warning names it all the same.
    const auto exact = run_cli({"--conditions", "conditions.json", "--comparison-csv", "exact.csv",
                                "--stats-csv", "stats.csv", "study"},
                               {}, dir_.path());
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_NE(exact.err.find("differ only in case or blanks"), std::string::npos);
    // The header and three names: Face, Hand and "face ".
    EXPECT_EQ(lines(read_file(dir_ / "exact.csv")).size(), 4u);  // Face, Hand, "face "
    // Without statistics no warning; fewer than two conditions: the header alone.
    write_file(dir_ / "one.json", R"({"congruent": ["*_con.aois"]})");
    // Only one condition, and no --stats-csv: no name-spelling warning and no comparison rows.
    const auto one =
        run_cli({"--conditions", "one.json", "--comparison-csv", "one.csv", "study"}, {}, dir_.path());
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err.find("differ only"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "one.csv"),
              "aoi_name,conditions,ratio_max_min_area_percent,test,statistic,df1,df2,p,note\n");

    // Each malformed conditions file with the message it must produce: a repeated key, an array at
    // the top level, a pattern that is not an array, and text that is not JSON.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"a": ["*"], "a": ["x"]})", "--conditions bad.json: condition \"a\" is given twice"},
        {R"(["*_con.aois"])", "--conditions bad.json: array, not an object of conditions"},
        {R"({"a": "*"})", "--conditions bad.json: condition \"a\" is not an array of texts"},
        {R"({"a": [)", "--conditions bad.json: not JSON"}};
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        write_file(dir_ / "bad.json", text);
        const auto run =
            run_cli({"--conditions", "bad.json", "--comparison-csv", "new.csv", "study"}, {}, dir_.path());
        // Status 2 and no CSV created: a malformed conditions file stops the run before any output
        // is written.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir_ / "new.csv"));
    }
    // --name-matching with no --conditions given is refused with status 2 and writes no CSV.
    const auto refused =
        run_cli({"--name-matching", "casefold", "--csv", "new.csv", "study"}, {}, dir_.path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_FALSE(fs::exists(dir_ / "new.csv"));
}

}  // namespace
}  // namespace qo
