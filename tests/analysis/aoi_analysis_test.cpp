/*
 * Exercises process_file, which reads one .aois JSON document and turns each AOI's first key frame
 * into a shoelace area and a share of the stimulus, rounded with the "decimal_places" setting, and
 * logs one line for each skipped file or bad AOI. Options passed to it add viewing-angle figures,
 * an accuracy check and exact coverage geometry. The fixture gives every test its own log file in
 * a scratch folder, default settings and a cleared cancel flag. log_lines reads that log back
 * without its leading field, so tests compare whole lines. The JSON builders and bit comparisons
 * let expected figures be worked out by hand and checked exactly.
 */
#include "aoi_analysis.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aoi_document.h"
#include "app_log.h"
#include "coverage_geometry.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "shared_state.h"

namespace qo {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;

// An AOI object with a polygon given as "x,y x,y ..." pairs.
std::string aoi(const std::string& name_json, const std::vector<Vertex>& polygon) {
    // name_json is spliced in unquoted, so callers pass "\"A\"" for text and bare JSON such as 7
    // or [1, 2] for other values. Only one key frame is ever written.
    std::string vertices;
    for (const Vertex& v : polygon) {
        if (!vertices.empty()) vertices += ", ";
        // number_text spells each coordinate, so values like 1.7976931348623157e308 or 2e-7 reach
        // the file as the test wrote them.
        vertices += "{\"X\": " + number_text(v.x) + ", \"Y\": " + number_text(v.y) + "}";
    }
    return "{\"Name\": " + name_json + ", \"KeyFrames\": [{\"Vertices\": [" + vertices + "]}]}";
}

// "Media" is also spliced verbatim. The trailing newline matters to HostileBytesNeverCrash, which
// drops exactly that last byte to get a body whose prefixes are all cut-off JSON.
std::string document(const std::string& aois_json, const std::string& media_json) {
    return "{\n  \"Aois\": " + aois_json + ",\n  \"Media\": " + media_json + "\n}\n";
}

// A 10 x 10 square, 100 px. On the 100 x 100 stimulus of kMedia100 (10,000 px) it is exactly 1 %.
const std::vector<Vertex> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const std::string kMedia100 = R"({"Width": 100, "Height": 100, "File": "stimulus.png"})";

// Comparing the raw bits makes equality exact: it tells -0.0 from 0.0 and catches a last-digit
// change that a tolerance would hide.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

class AoiAnalysis : public ::testing::Test {
protected:
    // Each test starts from a fresh log, default settings and no cancellation, so nothing set by
    // an earlier test changes rounding, logging or whether process_file runs.
    void SetUp() override {
        open_log(scratch_ / "aoi_tool.log");
        reset_settings_to_defaults();
        cancel_event() = false;
    }
    // Cleared again here so a test that sets the flag and then fails an ASSERT does not leave
    // later tests cancelled.
    void TearDown() override { cancel_event() = false; }

    // The returned string is the exact path that process_file receives and that its log messages
    // quote, so expected messages are built from it.
    std::string write(const std::string& name, const std::string& content) {
        const auto path = scratch_ / name;
        write_file(path, content);
        return path.string();
    }

    // "LEVEL - message" for each log line written so far.
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        std::string all;
        // A log that was never written reads as no lines rather than as an error, so tests that
        // expect silence pass before anything is logged.
        try {
            all = read_file(scratch_ / "aoi_tool.log");
        } catch (const std::exception&) {
            return lines;
        }
        std::size_t start = 0;
        // Splits on '\n'. A final newline ends the loop with start == all.size(), so it yields no
        // empty last line.
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(start, end - start);
            // Drops everything up to the first " - ", leaving "LEVEL - message". A line without
            // that separator is kept whole.
            const std::size_t sep = line.find(" - ");
            lines.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
            start = end + 1;
        }
        return lines;
    }

    // Also the base for relative paths: PathIsLoggedExactlyAsGiven resolves "sub/../odd name.aois"
    // inside it.
    ScratchDir scratch_;
};

// Shoelace area taken as its absolute value, so both windings give 100. Fewer than three vertices
// enclose nothing and give 0.
TEST(PolygonArea, ShoelaceInBothWindingsAndDegenerateCases) {
    const std::vector<Vertex> reversed(kSquare.rbegin(), kSquare.rend());
    EXPECT_EQ(polygon_area(kSquare), 100.0);
    EXPECT_EQ(polygon_area(reversed), 100.0);
    EXPECT_EQ(polygon_area(std::vector<Vertex>{}), 0.0);
    EXPECT_EQ(polygon_area({{3, 4}}), 0.0);
    // The crossed quadrilateral below sums to 0 + (-100) + 100 + 0 = 0 with its cross terms, so
    // the two triangular lobes of opposite sign cancel and no error is raised.
    EXPECT_EQ(polygon_area({{3, 4}, {5, 9}}), 0.0);
    // Crossing edges: the formula's value, the two lobes cancel.
    EXPECT_EQ(polygon_area({{0, 0}, {10, 10}, {10, 0}, {0, 10}}), 0.0);
}

// The result depends on the order of the floating-point additions, so the test pins one order: all
// x[i]·y[i+1] summed in index order, all y[i]·x[i+1] summed in index order, then subtracted.
TEST(PolygonArea, SumsEachDotProductInIndexOrder) {
    // Summing the cross terms pairwise (x[i]y[i-1] - y[i]x[i-1]) gives
    // 55066.31136700022 here; two separate in-order sums give the value below.
    const std::vector<Vertex> polygon = {
        {26.228, 1531.451}, {433.46, 319.208}, {558.965, 1594.294}, {1832.691, 277.535}};
    // Exact bits, not a tolerance: the pairwise variant differs by far more than rounding noise
    // and must not pass.
    EXPECT_EQ(bits(polygon_area(polygon)), bits(55066.31136699999));
}

// Both windings give the same 1 %. The total is the plain sum 1 + 1 = 2, and a valid file writes
// no log lines.
TEST_F(AoiAnalysis, SquareInEitherWindingIsOnePercent) {
    const std::vector<Vertex> reversed(kSquare.rbegin(), kSquare.rend());
    const std::string path =
        write("square.aois",
              document("[" + aoi("\"A\"", kSquare) + ", " + aoi("\"B\"", reversed) + "]", kMedia100));

    const auto result = process_file(path);
    ASSERT_TRUE(result);
    // file_name and summary.image hold the base name, while the log quotes the full path.
    EXPECT_EQ(result->file_name, "square.aois");
    ASSERT_EQ(result->aoi_data.size(), 2u);
    for (const AoiRow& row : result->aoi_data) {
        EXPECT_EQ(row.file_name, "square.aois");
        EXPECT_EQ(row.surface_area, 100.0);
        EXPECT_EQ(row.area_percent, 1.0);
    }
    EXPECT_EQ(std::get<std::string>(result->aoi_data[0].aoi_name), "A");
    EXPECT_EQ(std::get<std::string>(result->aoi_data[1].aoi_name), "B");
    EXPECT_EQ(result->summary.image, "square.aois");
    EXPECT_EQ(std::get<double>(result->summary.total_coverage), 2.0);
    EXPECT_TRUE(log_lines().empty());
}

// 20 x 20 is 400 px. Each unit square is 0.25 %, shown as 0.2 under the default one place (half to
// even). The triangle is 4.5 px, 1.125 %, shown as 1.1. The total adds the unrounded 0.25 + 0.25 +
// 1.125 = 1.625 and shows 1.6, where the rounded rows would add to 1.5.
TEST_F(AoiAnalysis, TotalSumsUnroundedPercentagesAndRoundsWithCurrentPlaces) {
    // Each 1 px square is 0.25 % of 20 x 20: rows show 0.2, the total 0.5.
    const std::vector<Vertex> unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<Vertex> triangle = {{0, 0}, {3, 0}, {0, 3}};  // 4.5 px
    const std::string path = write(
        "t.aois", document("[" + aoi("1", unit) + ", " + aoi("2", unit) + ", " + aoi("3", triangle) + "]",
                           R"({"Width": 20, "Height": 20})"));

    auto result = process_file(path);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->aoi_data.size(), 3u);
    EXPECT_EQ(result->aoi_data[0].area_percent, 0.2);
    EXPECT_EQ(result->aoi_data[2].surface_area, 4.5);
    EXPECT_EQ(result->aoi_data[2].area_percent, 1.1);                  // 1.125
    EXPECT_EQ(std::get<double>(result->summary.total_coverage), 1.6);  // 1.625

    // With no places, 4.5 rounds half to even to 4 and the total 1.625 rounds to 2.
    set_setting("decimal_places", 0);
    result = process_file(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->aoi_data[2].surface_area, 4.0);  // half to even
    EXPECT_EQ(std::get<double>(result->summary.total_coverage), 2.0);

    // A text value cannot be read as places, so the default of one place returns and 4.5 stays
    // 4.5.
    set_setting("decimal_places", "two");  // hand-edited nonsense: the default applies
    result = process_file(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->aoi_data[2].surface_area, 4.5);
}

// "decimal_places" is read once per file: a settings save while a file is
// being analysed never rounds that file's rows and total two ways.
TEST_F(AoiAnalysis, PlacesChangedDuringAFileNeverMixInItsRows) {
    // Each triangle is 0.0617283945 px on a 1 x 1 image, so 6.17283945 % each. Twenty thousand
    // give 123456.789 %: 123456.8 at one place, 123456.789 at three.
    const std::vector<Vertex> triangle = {{0, 0}, {1, 0}, {0, 0.123456789}};  // 0.0617283945 px
    std::string aois;
    // Many AOIs make one file take long enough for settings saves to land while it is being
    // analysed.
    for (int i = 0; i < 20000; ++i) aois += (aois.empty() ? "[" : ", ") + aoi("\"t\"", triangle);
    const std::string path = write("many.aois", document(aois + "]", R"({"Width": 1, "Height": 1})"));

    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        // places = 4 - places alternates 1 and 3, so every save changes the value.
        for (int places = 1; !stop.load(); places = 4 - places) {  // 1, 3, 1, 3, ...
            set_setting(kDecimalPlaces, places);
            saves.fetch_add(1);
        }
    });
    // Stops and joins the saver on every exit, including an ASSERT returning early. Destroying a
    // joinable std::thread would call std::terminate.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop.store(true);
            thread.join();
        }
    } join{stop, saver};
    int runs_with_saves = 0;
    // Ends after three runs that overlapped saves, or after twenty runs in all.
    for (int run = 0; run < 20 && runs_with_saves < 3; ++run) {
        const int before = saves.load();
        const auto result = process_file(path);
        // Two saves within one call mean the value surely changed while that file was being
        // processed, not only between files.
        if (saves.load() - before >= 2) ++runs_with_saves;
        ASSERT_TRUE(result);
        const double area = result->aoi_data.front().surface_area;
        // The first row shows which places were read. Every other row and the total must use the
        // same count: 0.1, 6.2 and 123456.8, or 0.062, 6.173 and 123456.789.
        ASSERT_TRUE(area == 0.1 || area == 0.062) << area;
        const bool one_place = area == 0.1;
        for (const AoiRow& row : result->aoi_data) {
            ASSERT_EQ(row.surface_area, area);
            ASSERT_EQ(row.area_percent, one_place ? 6.2 : 6.173);
        }
        EXPECT_EQ(std::get<double>(result->summary.total_coverage), one_place ? 123456.8 : 123456.789);
    }
    // Without this check, a run where the saver never overlapped a file would pass without testing
    // anything.
    EXPECT_GT(runs_with_saves, 0) << "the settings never changed while a file was analysed";
}

// Width 0 gives a stimulus area of 0, yet the file is not skipped. The square's 100 / 0 becomes
// +inf, the flat line's 0 / 0 becomes NaN, and their sum in the total is NaN.
TEST_F(AoiAnalysis, ZeroMediaSizeLetsInfAndNanFlowOn) {
    const std::vector<Vertex> flat = {{0, 0}, {5, 5}, {10, 10}};
    const std::string path =
        write("z.aois", document("[" + aoi("\"big\"", kSquare) + ", " + aoi("\"flat\"", flat) + "]",
                                 R"({"Width": 0, "Height": 100})"));
    const auto result = process_file(path);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->aoi_data.size(), 2u);
    EXPECT_EQ(result->aoi_data[0].surface_area, 100.0);
    EXPECT_EQ(result->aoi_data[0].area_percent, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(result->aoi_data[1].area_percent));
    EXPECT_TRUE(std::isnan(std::get<double>(result->summary.total_coverage)));
}

// A stimulus size that is no positive, finite area keeps its shares as computed,
// but gets one WARNING, no sizes in degrees and nothing for the statistics' shares.
TEST_F(AoiAnalysis, UnusableStimulusSizeIsNamedAndGivesNoDegreesOrStatisticsShares) {
    // aoi_statistics and a viewing geometry ask for the statistics' shares and the sizes in
    // degrees, which an unusable size must leave empty.
    AnalysisOptions options;
    options.viewing = ViewingGeometry{1920, 1080, 531, 299, 600, StimulusPlacement::fit};
    options.aoi_statistics = true;
    const struct {
        const char* media;
        const char* warning;  // empty for a usable size
        // The shown share follows plain division: 100 / -10,000 is -1 %, 100 / 0 is +inf, and
        // 1e308 · 100 overflows to +inf, so its share is 0.
        double percent;       // the square's share as the sheet shows it
    } cases[] = {
        {R"({"Width": -100, "Height": 100})", "Stimulus size -100 x 100 in {path} is not positive", -1.0},
        {R"({"Width": 100, "Height": 0})", "Stimulus size 100 x 0 in {path} is not positive",
         std::numeric_limits<double>::infinity()},
        {R"({"Width": 1e308, "Height": 100})",
         "Stimulus size 1e+308 x 100 in {path} has no finite, positive area", 0.0},
        {R"({"Width": 100.5, "Height": 100})", "", 0.995},
    };
    // Every case reuses "m.aois", so the log is counted before each run and only the lines this
    // run adds are compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        const std::string path = write("m.aois", document("[" + aoi("\"sq\"", kSquare) + "]", c.media));
        const std::size_t lines_before = log_lines().size();
        const auto result = process_file(path, options);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->aoi_data.size(), 1u);
        EXPECT_EQ(result->aoi_data[0].surface_area, 100.0);
        // The sheet's share is the computed value rounded to one place. For 100.5 x 100 it is
        // 0.995 %, which shows as 1.0.
        EXPECT_EQ(result->aoi_data[0].area_percent, round_to_places(c.percent, 1));
        ASSERT_EQ(result->unrounded.size(), 1u);
        EXPECT_EQ(result->unrounded[0].surface_area, 100.0);
        const std::vector<std::string> lines = log_lines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                             lines.end());
        // An empty warning marks the usable size: degrees and statistics figures are present and
        // the unrounded share is the exact quotient.
        if (*c.warning == '\0') {
            EXPECT_TRUE(added.empty());
            EXPECT_TRUE(result->aoi_data[0].visual_angle);
            EXPECT_TRUE(result->summary.stimulus);
            EXPECT_EQ(result->unrounded[0].area_percent, 100.0 / (100.5 * 100.0) * 100.0);
            EXPECT_TRUE(std::isfinite(result->unrounded[0].solid_angle_deg2));
            EXPECT_EQ(result->media_size_warning, "");
            continue;
        }
        // The full message is the size complaint with the path filled in plus a fixed suffix. The
        // log line and media_size_warning carry the same text.
        std::string warning = c.warning;
        warning.replace(warning.find("{path}"), 6, path);
        warning += "; its shares of the stimulus and sizes in degrees are not meaningful";
        EXPECT_EQ(added, std::vector<std::string>{"WARNING - " + warning});
        EXPECT_EQ(result->media_size_warning, warning);
        EXPECT_FALSE(result->aoi_data[0].visual_angle);
        EXPECT_FALSE(result->summary.stimulus);
        EXPECT_TRUE(std::isnan(result->unrounded[0].area_percent));
        EXPECT_TRUE(std::isnan(result->unrounded[0].solid_angle_deg2));
    }
}

// Face spans x 860 to 940 and Hand x 980 to 1060, meeting the centre row y = 540 at (940, 540) and
// (980, 540). Each point is 20 px from the screen centre at 960, so the gap is 2·atan(20 ·
// 0.2765625 / 600).
TEST_F(AoiAnalysis, AccuracyCheckFlagsRoundsAndWarnsOncePerFile) {
    // 1920 x 1080 px of 0.2765625 mm at 600 mm, the stimulus filling the screen.
    AnalysisOptions options;
    options.viewing = ViewingGeometry{1920, 1080, 531, 298.6875, 600, StimulusPlacement::centre};
    const std::string media = R"({"Width": 1920, "Height": 1080})";
    const std::string aois = "[" + aoi("\"Face\"", {{860, 440}, {940, 440}, {940, 540}, {860, 540}}) + ", " +
                             aoi("\"Hand\"", {{980, 540}, {1060, 540}, {1060, 640}, {980, 640}}) + ", " +
                             aoi("\"Logo\"", {{-10, 0}, {100, 0}, {100, 300}, {-10, 300}}) + ", " +
                             aoi("\"Sign\"", {{1500, 800}, {1800, 800}, {1800, 1000}, {1500, 1000}}) + "]";
    const std::string path = write("stim_01.aois", document(aois, media));

    // Without an accuracy: no check, no line.
    const std::size_t lines_before = log_lines().size();
    // options has no tracker accuracy yet: no row gets an accuracy result, there is no flagged
    // count, and no log line is added.
    auto result = process_file(path, options);
    ASSERT_TRUE(result);
    for (const AoiRow& row : result->aoi_data) EXPECT_FALSE(row.accuracy);
    EXPECT_FALSE(result->summary.aois_flagged);
    EXPECT_EQ(log_lines().size(), lines_before);

    // Face and Hand are 40 px apart across the centre: 2·atan(20·0.2765625/600) = 1.0563...°.
    options.tracker_accuracy_deg = 1.1;
    // Three places apply to gap_deg as well, which is why the expected gap goes through
    // round_to_places(gap, 3).
    set_setting(kDecimalPlaces, 3);
    result = process_file(path, options);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->aoi_data.size(), 4u);
    const auto& rows = result->aoi_data;
    const double gap = 2 * std::atan(20 * 0.2765625 / 600) * 180 / std::numbers::pi;
    ASSERT_TRUE(rows[0].accuracy);
    EXPECT_EQ(rows[0].accuracy->gap_deg, round_to_places(gap, 3));
    // 80 x 100 px: 2.1° wide, narrower than 2.2°.
    EXPECT_EQ(rows[0].accuracy->check, "narrower than 2× accuracy; within accuracy of Hand");
    EXPECT_EQ(rows[1].accuracy->check, "narrower than 2× accuracy; within accuracy of Face");
    // Logo starts at x = -10, past the left edge. Sign lies far from every other AOI, so it gets
    // no note. Face, Hand and Logo give the count of 3.
    EXPECT_EQ(rows[2].accuracy->check, "partly off the screen");
    EXPECT_EQ(rows[3].accuracy->check, "");
    EXPECT_EQ(result->summary.aois_flagged, 3);
    const std::string warning =
        "3 AOIs in stim_01.aois are smaller or closer than the tracker's accuracy allows";
    EXPECT_EQ(result->accuracy_warning, warning);
    // The per-file warning is logged as the last line of the run, so back() is enough.
    EXPECT_EQ(log_lines().back(), "WARNING - " + warning);

    // A file's only AOI has no gap.
    const std::string lone = write("lone.aois", document("[" + aoi("\"Sign\"", kSquare) + "]", media));
    result = process_file(lone, options);
    ASSERT_TRUE(result && result->aoi_data[0].accuracy);
    // With no other AOI, gap_deg is left empty, not 0 or infinite.
    EXPECT_FALSE(result->aoi_data[0].accuracy->gap_deg);
}

// Names keep their JSON kind where it fits: text stays text, whole numbers become int64 and "3.0"
// stays a double that prints "3.0". true, null, arrays and objects become compact JSON text. An
// integer beyond int64 is kept as its digits in text, not as a rounded double.
TEST_F(AoiAnalysis, NamesKeepNumbersAndShowOtherValuesAsCompactJson) {
    const struct {
        const char* json;
        AoiName expected;
        const char* text;
    } cases[] = {
        {R"("Face \u00e9")", std::string("Face \xc3\xa9"), "Face \xc3\xa9"},
        {"7", std::int64_t{7}, "7"},
        {"-2.5", -2.5, "-2.5"},
        {"3.0", 3.0, "3.0"},
        {"true", std::string("true"), "true"},
        {"null", std::string("null"), "null"},
        {"[1, 2]", std::string("[1,2]"), "[1,2]"},
        {R"({"a": 1})", std::string(R"({"a":1})"), R"({"a":1})"},
        {"18446744073709551615", std::string("18446744073709551615"), "18446744073709551615"},
    };
    std::string aois;
    for (const auto& c : cases) aois += (aois.empty() ? "[" : ", ") + aoi(c.json, kSquare);
    const auto result = process_file(write("names.aois", document(aois + "]", kMedia100)));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->aoi_data.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(result->aoi_data[i].aoi_name, cases[i].expected) << cases[i].json;
        EXPECT_EQ(aoi_name_text(result->aoi_data[i].aoi_name), cases[i].text);
    }
}

// Files skipped as a whole: no result and exactly one ERROR line. The checks
// run in this order: parse, top level, "Aois" empty, "Media" present, then the
// shapes of the values as they are used ("Width"/"Height", "Aois", each AOI).
TEST_F(AoiAnalysis, SkippedFilesLogOneExactLine) {
    // 5000 levels of brackets trigger the nesting check, which is reported separately from invalid
    // JSON.
    const std::string good_aoi = aoi("\"A\"", kSquare);
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* label;
        std::string content;
        std::string message;  // {path} stands for the path
    } cases[] = {
        {"not json", "Aois: none", "Invalid JSON in file: {path}"},
        {"empty file", "", "Invalid JSON in file: {path}"},
        {"truncated", document("[" + good_aoi + "]", kMedia100).substr(0, 40),
         "Invalid JSON in file: {path}"},
        {"NaN literal", R"({"Aois": [], "x": NaN})", "Invalid JSON in file: {path}"},
        // A number beyond the double range cannot be held: the file counts as invalid JSON.
        {"huge number", document("[" + good_aoi + "]", R"({"Width": 1e400, "Height": 1})"),
         "Invalid JSON in file: {path}"},
        {"not UTF-8", "{\"Aois\": [], \"x\": \"\xff\xfe\"}", "Invalid AOI file: {path} (not UTF-8)"},
        {"not UTF-8 and not JSON", "\xc3(", "Invalid AOI file: {path} (not UTF-8)"},
        {"deep nesting", "{\"Aois\": " + deep + "}", "Invalid AOI file: {path} (nesting too deep)"},
        {"top level array", "[1, 2]", "Invalid AOI file: {path} (top level is not an object)"},
        {"top level text", "\"Aois\"", "Invalid AOI file: {path} (top level is not an object)"},
        {"no Aois", R"({"Media": {"Width": 1, "Height": 1}})", "No valid AOIs in file: {path}"},
        {"Aois []", document("[]", kMedia100), "No valid AOIs in file: {path}"},
        {"Aois null", document("null", kMedia100), "No valid AOIs in file: {path}"},
        {"Aois false", document("false", kMedia100), "No valid AOIs in file: {path}"},
        {"Aois 0", document("0", kMedia100), "No valid AOIs in file: {path}"},
        {"Aois 0.0", document("-0.0", kMedia100), "No valid AOIs in file: {path}"},
        {"Aois \"\"", document("\"\"", kMedia100), "No valid AOIs in file: {path}"},
        {"Aois {}", document("{}", kMedia100), "No valid AOIs in file: {path}"},
        {"Aois [] before Media", R"({"Aois": []})", "No valid AOIs in file: {path}"},
        {"no Media", R"({"Aois": [1]})", "Missing Media info in file: {path}"},
        {"no Height", document("[" + good_aoi + "]", R"({"Width": 1920})"),
         "Missing Media info in file: {path}"},
        {"Media not object", document("[" + good_aoi + "]", "[1920, 1080]"),
         "Missing Media info in file: {path}"},
        {"Aois text, no Media", R"({"Aois": "abc"})", "Missing Media info in file: {path}"},
        {"Width text", document("[" + good_aoi + "]", R"({"Width": "1920", "Height": 1080})"),
         "Invalid AOI file: {path} (\"Media\" \"Width\" or \"Height\" is not a number)"},
        {"Aois text", document("\"abc\"", kMedia100),
         "Invalid AOI file: {path} (\"Aois\" is neither an array nor empty)"},
        {"Aois number", document("5", kMedia100),
         "Invalid AOI file: {path} (\"Aois\" is neither an array nor empty)"},
        {"AOI not object", document("[" + good_aoi + ", 5]", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[1] is not an object)"},
        // A bad AOI before the fatal one logs nothing of its own: one line per skipped file.
        {"bad AOI then fatal", document(R"([{"Name": "x", "KeyFrames": []}, "y"])", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[1] is not an object)"},
        {"KeyFrames object", document(R"([{"Name": "x", "KeyFrames": {"Vertices": []}}])", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[0] \"KeyFrames\" is not an array)"},
        {"key frame not object", document(R"([{"Name": "x", "KeyFrames": [[]]}])", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[0] first key frame is not an object)"},
        {"Vertices object", document(R"([{"Name": "x", "KeyFrames": [{"Vertices": {}}]}])", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[0] \"Vertices\" is not an array)"},
        {"vertex without Y",
         document(R"([{"Name": "x", "KeyFrames": [{"Vertices": [{"X": 1}]}]}])", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[0] has a vertex without numeric \"X\" and \"Y\")"},
        {"vertex X text",
         document(R"([{"Name": "x", "KeyFrames": [{"Vertices": [{"X": "1", "Y": 2}]}]}])", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[0] has a vertex without numeric \"X\" and \"Y\")"},
        {"vertex not object",
         document(R"([{"Name": "x", "KeyFrames": [{"Vertices": [[1, 2]]}]}])", kMedia100),
         "Invalid AOI file: {path} (\"Aois\"[0] has a vertex without numeric \"X\" and \"Y\")"},
    };
    // Each case gets its own numbered file, and exactly one new ERROR line must appear, with
    // {path} filled in.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = write("case" + std::to_string(index++) + ".aois", c.content);
        const std::size_t before = log_lines().size();
        EXPECT_FALSE(process_file(path));
        const auto lines = log_lines();
        ASSERT_EQ(lines.size(), before + 1);
        std::string expected = c.message;
        expected.replace(expected.find("{path}"), 6, path);
        EXPECT_EQ(lines.back(), "ERROR - " + expected);
    }
}

// The operating system's reason follows "cannot open:", and a folder named .aois is refused like a
// missing file. These two lines must be the whole log.
TEST_F(AoiAnalysis, UnreadableFilesAreSkippedWithTheirReason) {
    const std::string missing = (scratch_ / "missing.aois").string();
    EXPECT_FALSE(process_file(missing));
    std::filesystem::create_directory(scratch_ / "folder.aois");
    const std::string folder = (scratch_ / "folder.aois").string();
    EXPECT_FALSE(process_file(folder));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "ERROR - Invalid AOI file: " + missing + " (cannot open: No such file or directory)",
                  "ERROR - Invalid AOI file: " + folder + " (cannot open: Is a directory)",
              }));
}

// Only plain files are read. A pipe would hold the worker in open() until a
// writer turns up, a device never ends, a socket cannot be read: each is
// skipped at once, through a symbolic link too, and so is a file larger
// than the parser takes, before any of it is read.
TEST_F(AoiAnalysis, SpecialFilesAreSkippedWithoutBlockingTheWorker) {
    namespace fs = std::filesystem;
    // A named pipe, a link to it, and a link to /dev/zero: opening either pipe path for reading
    // would block without a writer.
    const fs::path pipe = scratch_ / "pipe.aois";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, scratch_ / "pipe link.aois");
    fs::create_symlink("/dev/zero", scratch_ / "zero.aois");
    const fs::path socket_path = scratch_ / "socket.aois";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Checked before strcpy so the socket path fits in sun_path.
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const fs::path huge = scratch_ / "huge.aois";
    write_file(huge, "");
    // 4 GiB plus one byte, set by resize_file without writing data. The test expects it to be
    // refused as too large before any reading.
    fs::resize_file(huge, (std::uintmax_t{4} << 30) + 1);  // sparse: nothing is stored

    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {pipe, "not a regular file"},
        {scratch_ / "pipe link.aois", "not a regular file"},
        {socket_path, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"/dev/urandom", "not a regular file"},
        {scratch_ / "zero.aois", "not a regular file"},
        {huge, "file too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Run on its own thread so a process_file stuck in open() shows up as a timeout instead of
        // hanging the test.
        auto analysis = std::async(std::launch::async, [&] { return process_file(c.path.string()); });
        const bool returned = analysis.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
            // Let a worker stuck in open() go, so the failure is reported instead of hanging.
            const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(returned) << "process_file is still running";
        EXPECT_FALSE(analysis.get());
        EXPECT_EQ(log_lines().back(), "ERROR - Invalid AOI file: " + c.path.string() + " (" + c.reason + ")");
    }
    ::close(listener);
    // One ERROR line per case and nothing else: each special file is logged once and none logs
    // twice.
    EXPECT_EQ(log_lines().size(), std::size(cases));
}

// "{}" has no "Aois". The relative path with ".." and a space must appear in the message as given,
// without being resolved or normalised.
TEST_F(AoiAnalysis, PathIsLoggedExactlyAsGiven) {
    std::filesystem::create_directory(scratch_ / "sub");
    write_file(scratch_ / "odd name.aois", "{}");
    const std::string path = "sub/../odd name.aois";  // relative to the scratch working folder
    EXPECT_FALSE(process_file(path));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"ERROR - No valid AOIs in file: sub/../odd name.aois"});
}

// Five AOIs lack a usable first key frame, a name or vertices, and each logs one ERROR. The empty
// polygon still counts, with area 0, so the two squares make the total 1 + 1 + 0 = 2.
TEST_F(AoiAnalysis, BadAoisAreSkippedOneLineEachAndTheOthersCount) {
    const std::string aois = "[" + aoi("\"good 1\"", kSquare) + ", " +
                             R"({"Name": "no frames", "KeyFrames": []}, )"
                             R"({"KeyFrames": [{"Vertices": []}]}, )"
                             R"({"Name": "no vertices", "KeyFrames": [{"Other": 1}]}, )"
                             R"({"Name": "no key frames"}, )"
                             R"({"Name": "null frames", "KeyFrames": null}, )" +
                             aoi("\"good 2\"", kSquare) + ", " + aoi("\"empty polygon\"", {}) + "]";
    const std::string path = write("mixed.aois", document(aois, kMedia100));
    const auto result = process_file(path);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->aoi_data.size(), 3u);
    EXPECT_EQ(std::get<std::string>(result->aoi_data[1].aoi_name), "good 2");
    EXPECT_EQ(result->aoi_data[2].surface_area, 0.0);
    EXPECT_EQ(std::get<double>(result->summary.total_coverage), 2.0);
    EXPECT_EQ(log_lines(), std::vector<std::string>(5, "ERROR - Invalid AOI structure in file: " + path));
}

// Both AOIs are bad, yet the file gives a result: no rows, a total that is the integer 0 (printed
// "0", not "0.0") and the parsed document. Only the two per-AOI lines are logged.
TEST_F(AoiAnalysis, FileWithoutUsableAoiGivesIntegerZeroTotalAndKeepsDocument) {
    const std::string path =
        write("none.aois", document(R"([{"Name": "x", "KeyFrames": []}, {"Name": "y"}])", kMedia100));
    const auto result = process_file(path);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->aoi_data.empty());
    EXPECT_EQ(result->summary.image, "none.aois");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(result->summary.total_coverage));
    EXPECT_EQ(number_text(result->summary.total_coverage), "0");
    ASSERT_TRUE(result->document);
    EXPECT_EQ(log_lines().size(), 2u);
}

// The document as read once: what the preview, the export and the command
// line need from it, whatever else the file holds.
TEST_F(AoiAnalysis, DocumentIsReadIntoTypedValues) {
    // Starts with a byte-order mark. "Version" and "Extra" are ignored, the largest finite double
    // and 2e-7 survive exactly, and media_width keeps both its value and its source text.
    const std::string content = "\xEF\xBB\xBF{\n  \"Version\": 3,\n  \"Aois\": [" +
                                aoi("\"A b\"", {{0.1, 2e-7}, {1.7976931348623157e308, 3}, {5, 9}}) +
                                R"(, {"Name": 7, "Color": "#00ff00", "KeyFrames": [
                                      {"Seconds": 0, "IsActive": true, "Vertices": []},
                                      {"Seconds": 1.5, "IsActive": false, "Vertices": [{"X": 1, "Y": 2}]}]},
                                    {"KeyFrames": [{"Vertices": [{"X": 1, "Y": 2}]}]}, 5)" +
                                "],\n  \"Media\": " + kMedia100 +
                                ",\n  \"Extra\": {\"k\": [1, 2.50, \"x y\"]}\n}\n";
    const AoiDocument doc(content, "/study/kept.aois");
    EXPECT_EQ(doc.source_path, std::filesystem::path("/study/kept.aois"));
    EXPECT_EQ(doc.media_file, "stimulus.png");
    EXPECT_EQ(doc.media_width.value, 100.0);
    EXPECT_EQ(doc.media_width.text, "100");
    ASSERT_EQ(doc.aoi_list, AoiList::array);
    ASSERT_EQ(doc.aois.size(), 4u);

    const DocumentAoi& first = doc.aois[0];
    EXPECT_EQ(first.name, AoiName(std::string("A b")));
    EXPECT_FALSE(first.colour);
    ASSERT_EQ(first.frame_count, 1u);
    const auto vertices = doc.first_vertices(first);
    ASSERT_EQ(vertices.size(), 3u);
    EXPECT_EQ(vertices[0].y, 2e-7);
    EXPECT_EQ(vertices[1].x, 1.7976931348623157e308);

    // The second AOI has an int name, a colour and two timed key frames. Its empty first frame
    // gets the note "no vertices", and its inactive second frame does not count as active.
    const DocumentAoi& moving = doc.aois[1];
    EXPECT_EQ(moving.name, AoiName(std::int64_t{7}));
    EXPECT_EQ(moving.colour, "#00ff00");
    EXPECT_EQ(moving.shape, AoiShape::polygon);  // an empty list is a polygon of no area, as always
    const auto frames = doc.key_frames(moving);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].seconds, 0.0);
    EXPECT_EQ(frames[0].active, true);
    EXPECT_EQ(key_frame_notes_text(frames[0].notes), "no vertices");
    EXPECT_EQ(frames[1].seconds, 1.5);
    EXPECT_EQ(frames[1].active, false);
    EXPECT_FALSE(frames[1].counts_as_active());
    ASSERT_EQ(doc.frame_vertices(frames[1]).size(), 1u);
    EXPECT_EQ(doc.frame_vertices(frames[1])[0].y, 2.0);
    EXPECT_EQ(doc.most_key_frames(), 2u);

    // An AOI without "Name" has no name, and an element that is not an object keeps a shape saying
    // so, rather than making the constructor throw.
    EXPECT_FALSE(doc.aois[2].name);
    EXPECT_EQ(doc.aois[3].shape, AoiShape::not_an_object);
    // Only a top level that is not an object, or broken JSON, throws DocumentError.
    EXPECT_THROW(AoiDocument("[1]", "x.aois"), DocumentError);
    EXPECT_THROW(AoiDocument("{", "x.aois"), DocumentError);
}

// Every repeated key keeps its last value: Width 100 rather than 1, the second "Aois" array, the
// name "last", the second "KeyFrames" and "Vertices", and X 10 rather than 99. The result is a 10
// x 10 square, 1 % of 100 x 100.
TEST_F(AoiAnalysis, RepeatedKeysTakeTheLastValue) {
    const std::vector<Vertex> half = {{0, 0}, {10, 0}, {10, 5}, {0, 5}};
    const std::string content = R"({"Aois": [], "Media": {"Width": 1, "Height": 100, "Width": 100},
        "Aois": [{"Name": "first", "KeyFrames": [], "Name": "last",
                  "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}], "Vertices": [
                      {"X": 0, "Y": 0}, {"X": 99, "X": 10, "Y": 0}, {"X": 10, "Y": 10}, {"X": 0, "Y": 10}]}]}]})";
    const auto result = process_file(write("dup.aois", content));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->aoi_data.size(), 1u);
    EXPECT_EQ(std::get<std::string>(result->aoi_data[0].aoi_name), "last");
    EXPECT_EQ(result->aoi_data[0].surface_area, 100.0);
    EXPECT_EQ(result->aoi_data[0].area_percent, 1.0);
    // The kept document reads the last copies too.
    EXPECT_EQ(result->document->media_width.value, 100.0);
    ASSERT_EQ(result->document->aois.size(), 1u);
    EXPECT_EQ(result->document->first_vertices(result->document->aois[0]).size(), 4u);
}

// While cancelled, a valid file and a missing one both return nothing and log nothing, so
// cancellation is checked before the file is opened. Clearing the flag makes the same file work
// again.
TEST_F(AoiAnalysis, CancelledBeforeReadingGivesNothingAndLogsNothing) {
    const std::string path = write("c.aois", document("[" + aoi("\"A\"", kSquare) + "]", kMedia100));
    cancel_event() = true;
    EXPECT_FALSE(process_file(path));
    EXPECT_FALSE(process_file((scratch_ / "missing.aois").string()));
    EXPECT_TRUE(log_lines().empty());
    cancel_event() = false;
    EXPECT_TRUE(process_file(path));
}

// Whatever the bytes, process_file returns; a skipped file logs one line.
TEST_F(AoiAnalysis, HostileBytesNeverCrash) {
    const std::string valid =
        document("[" + aoi("\"A\"", kSquare) + ", " +
                     aoi("\"\\u00e9\\ud83d\\ude00\"", {{1.5, 2.5}, {3, 4}, {0, 9}}) + "]",
                 kMedia100);
    // A fresh file each time: rewriting one file in place makes the file
    // system flush it on every close, which is slow.
    int written = 0;
    std::string path;
    auto put = [&](const std::string& bytes) {
        path = write("h" + std::to_string(written++) + ".aois", bytes);
    };
    std::size_t skipped = 0;
    auto run = [&](const std::string& bytes) {
        put(bytes);
        if (!process_file(path)) ++skipped;
    };

    // Every proper prefix (the trailing newline aside) is cut-off JSON.
    const std::size_t body = valid.size() - 1;
    for (std::size_t n = 0; n < body; ++n) run(valid.substr(0, n));
    EXPECT_EQ(skipped, body);
    EXPECT_EQ(log_lines().size(), body);

    // A fixed seed makes every noise and mutation run repeatable when a failure needs tracing.
    std::mt19937 random(12345);
    auto byte = [&] { return static_cast<char>(random() & 0xFF); };
    for (int i = 0; i < 300; ++i) {
        // Up to 199 random bytes. Whether a file is kept is not checked, only that process_file
        // returns.
        std::string noise(random() % 200, '\0');
        for (char& c : noise) c = byte();
        run(noise);
    }
    for (int i = 0; i < 1000; ++i) {  // a few bytes of a valid file changed
        std::string mutated = valid;
        for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k)
            mutated[random() % mutated.size()] = byte();
        run(mutated);
    }
    // Each byte sequence, placed inside the "A" name string, must be rejected by the UTF-8 check
    // and produce exactly one line.
    for (const char* seq : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
        std::string bad = valid;
        bad.insert(bad.find("\"A\"") + 1, seq);
        put(bad);
        const std::size_t before = log_lines().size();
        EXPECT_FALSE(process_file(path));
        EXPECT_EQ(log_lines().back(), "ERROR - Invalid AOI file: " + path + " (not UTF-8)");
        EXPECT_EQ(log_lines().size(), before + 1);
    }
    // 100,000 open braces, then 100,000 brackets under "Aois". The last must be reported as too
    // deep, not crash by recursion.
    run(std::string(100000, '{'));
    run("{\"Aois\": " + std::string(100000, '[') + "}");
    EXPECT_EQ(log_lines().back(), "ERROR - Invalid AOI file: " + path + " (nesting too deep)");
}

// Four threads at once give exactly what one thread gives.
TEST_F(AoiAnalysis, FourThreadsMatchOneThread) {
    // The seed fixes 40 files of 20 random 12-vertex polygons. Files 3, 13, 23 and 33 are broken
    // JSON, and 7, 17, 27 and 37 carry one bad AOI, so both kinds of log line appear.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0.0, 1920.0);
    std::vector<std::string> paths;
    for (int f = 0; f < 40; ++f) {
        std::string aois;
        for (int a = 0; a < 20; ++a) {
            std::vector<Vertex> polygon;
            for (int v = 0; v < 12; ++v) polygon.push_back({coordinate(random), coordinate(random)});
            aois += (aois.empty() ? "[" : ", ") + aoi(std::to_string(a), polygon);
        }
        const std::string content =
            f % 10 == 3   ? "{broken"
            : f % 10 == 7 ? document(aois + ", {\"Name\": 1}]", R"({"Width": 1920, "Height": 1080})")
                          : document(aois + "]", R"({"Width": 1920, "Height": 1080})");
        paths.push_back(write("f" + std::to_string(f) + ".aois", content));
    }
    // Bit patterns of every area, share and first-frame vertex, so any difference between threads
    // is caught, even in the last digit.
    auto fingerprint = [](const std::optional<FileResult>& result) {
        if (!result) return std::string("skipped");
        std::string text = result->file_name + "|" + number_text(result->summary.total_coverage);
        for (const AoiRow& row : result->aoi_data) {
            text += "|" + aoi_name_text(row.aoi_name) + ":" + std::to_string(bits(row.surface_area)) + ":" +
                    std::to_string(bits(row.area_percent));
        }
        if (!result->document) return text;
        for (const DocumentAoi& aoi : result->document->aois) {
            text += "|" + std::to_string(aoi.frame_count);
            for (const Vertex& vertex : result->document->first_vertices(aoi))
                text += ":" + std::to_string(bits(vertex.x)) + "," + std::to_string(bits(vertex.y));
        }
        return text;
    };
    std::vector<std::string> expected;
    for (const auto& p : paths) expected.push_back(fingerprint(process_file(p)));
    const std::size_t lines_one_thread = log_lines().size();

    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    // Thread t starts at file 10·t, so the four threads work on different files at
                    // the same moment and share the log and settings.
                    const std::size_t k = (i + static_cast<std::size_t>(t) * 10) % paths.size();
                    seen[t].push_back(std::to_string(k) + "=" + fingerprint(process_file(paths[k])));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        for (const std::string& entry : seen[t]) {
            const std::size_t k = std::stoul(entry.substr(0, entry.find('=')));
            ASSERT_EQ(entry.substr(entry.find('=') + 1), expected[k]);
        }
    }
    // Every line whole: 12 more passes over the files, each line as before.
    const auto lines = log_lines();
    // One single-threaded pass plus 4 threads × 3 rounds is 13 passes, each writing the same
    // lines. Each line must begin with "ERROR - ", so none was split or merged with another
    // thread's line.
    EXPECT_EQ(lines.size(), lines_one_thread * 13);
    for (const auto& line : lines) EXPECT_EQ(line.rfind("ERROR - ", 0), 0u) << line;
}

// A string literal joined to the QO_FIXTURES_DIR macro at compile time.
const std::string kShapesFixture = QO_FIXTURES_DIR "/batch/coverage/shapes.aois";

// The shapes fixture, worked out on paper: regions, notes, union, overlap and
// outside share; the figures the plain analysis gives stay as they are.
TEST_F(AoiAnalysis, CoverageOfTheShapesFixture) {
    // Six places, so the hand-worked figures below are compared without rounding hiding a
    // difference.
    set_setting("decimal_places", 6);
    const auto plain = process_file(kShapesFixture);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->coverage);
    // AnalysisOptions{true} sets its first member, and comparing with plain shows it turns
    // coverage on. The plain area and share figures must stay the same either way.
    const auto result = process_file(kShapesFixture, AnalysisOptions{true});
    ASSERT_TRUE(result && result->coverage);

    const struct {
        const char* name;
        double region_area;
        const char* geometry;
    } expected[] = {
        {"Left", 1600, "duplicate name"},
        {"Right", 1600, ""},
        {"Inner", 100, ""},
        {"Bow-tie", 50, "self-intersecting"},  // its shoelace area stays 0
        {"Edge", 200, ""},
        {"Outside", 100, "outside the image"},
        {"Across", 200, "partly outside the image"},
        {"Left", 25, "duplicate name"},
        {"Line", 0, "fewer than 3 distinct vertices"},
        {"Collinear", 0, "self-intersecting"},
        {"Repeated", 100, ""},
        {"Spiral", 272, ""},
    };
    const FileCoverage& coverage = *result->coverage;
    ASSERT_EQ(result->aoi_data.size(), std::size(expected));
    ASSERT_EQ(coverage.aois.size(), std::size(expected));
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(aoi_name_text(result->aoi_data[i].aoi_name), expected[i].name);
        EXPECT_EQ(coverage.aois[i].region_area, expected[i].region_area) << expected[i].name;
        EXPECT_EQ(coverage.aois[i].geometry, expected[i].geometry) << expected[i].name;
        EXPECT_EQ(result->aoi_data[i].surface_area, plain->aoi_data[i].surface_area);
        EXPECT_EQ(result->aoi_data[i].area_percent, plain->aoi_data[i].area_percent);
        if (*expected[i].geometry)
            warnings.push_back("WARNING - " + kShapesFixture + ": AOI " + expected[i].name + ": " +
                               expected[i].geometry);
    }
    // Overlap is area counted more than once: (4047 − 3522) / 10,000 = 5.25 %. The total of 41.97
    // is the plain sum of shares and matches the run without coverage.
    EXPECT_EQ(coverage.union_coverage, Number{35.22});  // 3522 px of 10,000
    EXPECT_EQ(coverage.overlap, Number{5.25});          // 4047 px counted inside, 3522 of them once
    EXPECT_EQ(coverage.outside_image, Number{2.0});     // "Outside" and half of "Across"
    EXPECT_EQ(coverage.error, "");
    EXPECT_EQ(result->summary.total_coverage, Number{41.97});
    EXPECT_EQ(result->summary.total_coverage, plain->summary.total_coverage);

    std::vector<std::string> lines = log_lines();
    // Keeps only the last lines: the file's single bad-AOI ERROR, then one WARNING per AOI with a
    // geometry note, in AOI order.
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - warnings.size() - 1));
    EXPECT_EQ(lines[0], "ERROR - Invalid AOI structure in file: " + kShapesFixture);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), warnings);
}

// Regions that reach beyond the image, alone and overlapping there, with the
// figures as the sheets show them (one decimal place).
TEST_F(AoiAnalysis, CoverageAcrossTheImageEdge) {
    // Once round a ring and most of the way round again: 106.088 px, all of a 2 x 1 image.
    const std::vector<Vertex> ring = {{0, -1}, {8, -2}, {-2, -2}, {-1, 13}, {3, 10}, {8, 1},
                                      {1, 1},  {1, 0},  {10, 3},  {1, 5},   {16, 3}, {14, 2}};
    // The ring followed by its first ten vertices again, so part of it is traced twice.
    std::vector<Vertex> retraced = ring;
    retraced.insert(retraced.end(), ring.begin(), ring.begin() + 10);
    // A star of 131.614 px whose part inside overlaps the ring's by 8/35 px.
    const std::vector<Vertex> star = {{5, 4},  {11, -2}, {3, 15}, {18, 9},
                                      {7, -2}, {3, 17},  {4, 13}, {-2, -1}};
    // 2 x 1 is 2 px. The ring's 106.088 px region covers all of it, so union is 100 % and the
    // outside share is (106.088 − 2) / 2 = 5204.4 %. With the star, the 8/35 px overlap is 11.4 %
    // of 2 px.
    const std::string kMedia2x1 = R"({"Width": 2, "Height": 1, "File": "stimulus.png"})";
    const std::string across = "self-intersecting; partly outside the image";
    const struct {
        const char* label;
        std::vector<std::vector<Vertex>> polygons;
        std::string media;
        std::vector<std::pair<double, std::string>> regions;
        double union_coverage, overlap, outside_image;
    } cases[] = {
        {"retraced ring", {retraced}, kMedia2x1, {{106.1, across}}, 100.0, 0.0, 5204.4},
        {"retraced ring and star",
         {retraced, star},
         kMedia2x1,
         {{106.1, across}, {131.6, across}},
         100.0,
         11.4,
         9761.5},
        {"the same square twice, across the edge",
         {{{90, 0}, {110, 0}, {110, 20}, {90, 20}}, {{90, 0}, {110, 0}, {110, 20}, {90, 20}}},
         kMedia100,
         {{400.0, "partly outside the image"}, {400.0, "partly outside the image"}},
         2.0,
         2.0,
         2.0},
    };
    // The two identical squares each have a 400 px region, half inside the 100 x 100 image. Union
    // inside is 200 px (2 %), the overlap counts 200 px twice (2 %), and 200 px of the union lie
    // outside (2 %).
    for (const auto& c : cases) {
        std::string aois;
        for (std::size_t i = 0; i < c.polygons.size(); ++i)
            aois += (aois.empty() ? "[" : ", ") + aoi("\"" + std::to_string(i) + "\"", c.polygons[i]);
        const auto result =
            process_file(write("edge.aois", document(aois + "]", c.media)), AnalysisOptions{true});
        ASSERT_TRUE(result && result->coverage) << c.label;
        const FileCoverage& coverage = *result->coverage;
        ASSERT_EQ(coverage.aois.size(), c.regions.size()) << c.label;
        for (std::size_t i = 0; i < c.regions.size(); ++i) {
            EXPECT_EQ(coverage.aois[i].region_area, c.regions[i].first) << c.label << " " << i;
            EXPECT_EQ(coverage.aois[i].geometry, c.regions[i].second) << c.label << " " << i;
        }
        EXPECT_EQ(coverage.union_coverage, Number{c.union_coverage}) << c.label;
        EXPECT_EQ(coverage.overlap, Number{c.overlap}) << c.label;
        EXPECT_EQ(coverage.outside_image, Number{c.outside_image}) << c.label;
    }
}

TEST_F(AoiAnalysis, CoverageWithoutUsableAoisOrWithoutStimulusArea) {
    // An all_bad.aois file gives no AOI coverage and reports each figure as the integer 0,
    // matching the plain total for a file without AOIs.
    const auto none = process_file(QO_FIXTURES_DIR "/batch/coverage/all_bad.aois", AnalysisOptions{true});
    ASSERT_TRUE(none && none->coverage);
    EXPECT_TRUE(none->coverage->aois.empty());
    for (const auto& figure :
         {none->coverage->union_coverage, none->coverage->overlap, none->coverage->outside_image})
        EXPECT_EQ(figure, Number{std::int64_t{0}});  // union of nothing, as the plain total

    // Width 0: nothing lies inside, so 0 / 0 and 100 / 0, as the plain percentages.
    const auto flat = process_file(QO_FIXTURES_DIR "/batch/coverage/zero_width.aois", AnalysisOptions{true});
    ASSERT_TRUE(flat && flat->coverage);
    ASSERT_EQ(flat->coverage->aois.size(), 2u);
    EXPECT_EQ(flat->coverage->aois[0].region_area, 100.0);
    EXPECT_EQ(flat->coverage->aois[0].geometry, "outside the image");
    EXPECT_EQ(flat->coverage->aois[1].region_area, 0.0);
    EXPECT_EQ(flat->coverage->aois[1].geometry, "fewer than 3 distinct vertices");
    EXPECT_TRUE(std::isnan(std::get<double>(*flat->coverage->union_coverage)));
    EXPECT_TRUE(std::isnan(std::get<double>(*flat->coverage->overlap)));
    EXPECT_EQ(flat->coverage->outside_image, Number{std::numeric_limits<double>::infinity()});
}

TEST_F(AoiAnalysis, GeometryFailureCostsOnlyTheCoverageFigures) {
    const auto plain = process_file(kShapesFixture);
    // Makes the geometry step fail while this file is processed and is reset right after, so later
    // tests run normally.
    inject_geometry_failure(5);
    const auto result = process_file(kShapesFixture, AnalysisOptions{true});
    inject_geometry_failure(0);
    ASSERT_TRUE(plain && result && result->coverage);
    const FileCoverage& coverage = *result->coverage;
    EXPECT_NE(coverage.error.find("GEOS "), std::string::npos) << coverage.error;
    // A failure leaves every coverage figure and region area empty, adds "geometry error" to each
    // AOI's note, and logs one ERROR quoting coverage.error, which names GEOS. The plain rows and
    // total are unchanged.
    EXPECT_FALSE(coverage.union_coverage || coverage.overlap || coverage.outside_image);
    ASSERT_EQ(coverage.aois.size(), plain->aoi_data.size());
    for (const AoiCoverage& aoi : coverage.aois) EXPECT_FALSE(aoi.region_area);
    EXPECT_EQ(coverage.aois[0].geometry, "duplicate name; geometry error");
    EXPECT_EQ(coverage.aois[1].geometry, "geometry error");
    EXPECT_EQ(coverage.aois[8].geometry, "fewer than 3 distinct vertices; geometry error");
    for (std::size_t i = 0; i < plain->aoi_data.size(); ++i) {
        EXPECT_EQ(result->aoi_data[i].surface_area, plain->aoi_data[i].surface_area);
        EXPECT_EQ(result->aoi_data[i].area_percent, plain->aoi_data[i].area_percent);
    }
    EXPECT_EQ(result->summary.total_coverage, plain->summary.total_coverage);
    const auto lines = log_lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "ERROR - Coverage not computed for file: " + kShapesFixture + " (" + coverage.error + ")"),
        lines.end());
}

// A sliver 0.0007 px wide at 1.6e11 px, on an image 1.6e11 px high and
// 5.6e141 px wide: a grid fine enough for it is out of reach, so its figures
// are left empty with a note, not given as 0 px inside or more inside than in
// all (its region is 55,044,071.9 px², 55,038,160.0 of them inside).
TEST_F(AoiAnalysis, CoverageBeyondTheExactRangeIsLeftEmptyWithANote) {
    for (const char* name : {"coverage_sliver_triangle.aois", "coverage_sliver_spike.aois"}) {
        const std::string path = std::string(QO_FIXTURES_DIR "/analysis/extreme_ranges/") + name;
        const auto result = process_file(path, AnalysisOptions{true});
        ASSERT_TRUE(result && result->coverage) << name;
        const FileCoverage& coverage = *result->coverage;
        // Neither fixture gets figures: the sliver is noted as beyond the exact range, and the
        // other AOIs, at the origin alone, get the fewer-vertices note plus a geometry error.
        EXPECT_FALSE(coverage.union_coverage || coverage.overlap || coverage.outside_image) << name;
        ASSERT_EQ(coverage.aois.size(), result->aoi_data.size()) << name;
        for (const AoiCoverage& aoi : coverage.aois) EXPECT_FALSE(aoi.region_area) << name;
        EXPECT_EQ(coverage.aois[0].geometry, "coordinates beyond the exact range") << name;
        for (std::size_t i = 1; i < coverage.aois.size(); ++i)  // AOIs at the origin alone
            EXPECT_EQ(coverage.aois[i].geometry, "fewer than 3 distinct vertices; geometry error") << name;
        const auto lines = log_lines();
        // The file-level ERROR names the 1073741824 px bound that the image and the AOI reach
        // past. The sliver also gets its own WARNING.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "ERROR - Coverage not computed for file: " + path +
                                " (coordinates beyond the exact range: the image and an AOI reach past "
                                "1073741824 px)"),
                  lines.end())
            << name;
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "WARNING - " + path + ": AOI sliver: coordinates beyond the exact range"),
                  lines.end())
            << name;
    }
}

// Inputs that strain the geometry: each file still gives its rows, and each
// AOI a region area or a note.
TEST_F(AoiAnalysis, StrainingGeometryGivesAFigureOrANote) {
    // Budget 0 lifts the time limit for this test. BudgetBack restores kGeometryBudgetSeconds on
    // every exit, so later tests keep the normal limit.
    set_setting("decimal_places", 6);
    // Figures, not speed: a sanitizer build may need more than the CPU budget.
    set_geometry_budget(0);
    struct BudgetBack {
        ~BudgetBack() { set_geometry_budget(kGeometryBudgetSeconds); }
    } budget_back;
    // 100,000 vertices on a circle of radius 400 px inside a 1000 x 1000 image. The expected union
    // is the polygon's own shoelace share of 1e6 px.
    std::vector<Vertex> circle;
    for (int i = 0; i < 100000; ++i) {
        const double angle = i * 6.283185307179586 / 100000;
        circle.push_back({500 + 400 * std::cos(angle), 500 + 400 * std::sin(angle)});
    }
    std::string squares;
    // Squares of 100 px side, each shifted 0.05 px diagonally. Each new square adds 2·100·0.05 −
    // 0.05² = 9.9975 px, so the union is 10,000 + 9999 · 9.9975 = 109,965.0025 px, which is
    // 10.9965 %.
    for (int i = 0; i < 10000; ++i) {
        const double o = i * 0.05;
        squares += (squares.empty() ? "[" : ", ") +
                   aoi("\"s\"", {{o, o}, {o + 100, o}, {o + 100, o + 100}, {o, o + 100}});
    }
    const std::string media = R"({"Width": 1000, "Height": 1000})";
    const struct {
        const char* label;
        std::string aois;
        std::string media;
        std::optional<Number> union_coverage;
    } cases[] = {
        {"huge coordinates",
         "[" + aoi("\"a\"", {{0, 0}, {1e200, 0}, {1e200, 1e200}, {0, 1e200}}) + ", " +
             aoi("\"b\"", {{0, 0}, {1e200, 1e200}, {1e200, 0}, {0, 1e200}}) + "]",
         media, 100.0},
        {"100,000 vertices", "[" + aoi("\"circle\"", circle) + "]", media,
         round_to_places(polygon_area(circle) / 1e6 * 100, 6)},
        {"10,000 overlapping squares", squares + "]", media, 10.9965},  // 109,965.0025 px
    };
    for (const auto& c : cases) {
        const std::string path = write("strain.aois", document(c.aois, c.media));
        const auto result = process_file(path, AnalysisOptions{true});
        ASSERT_TRUE(result && result->coverage) << c.label;
        EXPECT_EQ(result->coverage->aois.size(), result->aoi_data.size()) << c.label;
        // Each AOI must get a region area, or else a note containing "geometry error". None may be
        // missing both.
        for (const AoiCoverage& aoi : result->coverage->aois)
            EXPECT_TRUE(aoi.region_area || aoi.geometry.find("geometry error") != std::string::npos)
                << c.label;
        EXPECT_EQ(result->coverage->union_coverage, c.union_coverage)
            << c.label << ": " << result->coverage->error;
    }
}

TEST(PreviewRegistry, LaterDocumentsReplaceEarlierOnesAndHeldOnesStayValid) {
    // The registry is shared by every test, so it is cleared before and after this test.
    clear_preview_documents();
    auto first =
        std::make_shared<const AoiDocument>(R"({"Aois":[1], "Media": {"File": "a.png"}})", "/a/x.aois");
    register_preview_document("x.aois", first);
    const AoiDocumentPtr held = find_preview_document("x.aois");
    // After reset, only held still owns the first document, so it must outlive its replacement
    // under the same name.
    first.reset();
    register_preview_document("x.aois", std::make_shared<const AoiDocument>(R"({"Aois":[2]})", "/b/x.aois"));

    // Lookup is by the registered name, and the later registration wins. An unregistered name
    // gives nullptr.
    EXPECT_EQ(find_preview_document("x.aois")->source_path, "/b/x.aois");
    EXPECT_EQ(held->media_file, "a.png");  // a preview still showing it keeps it
    EXPECT_EQ(find_preview_document("y.aois"), nullptr);
    clear_preview_documents();
}

}  // namespace
}  // namespace qo

namespace qo {
namespace {

// AOIs with several key frames are measured on the first one listed, whatever
// its time, and the file gets one WARNING line counting them; only AOIs with a
// row count.
TEST_F(AoiAnalysis, SeveralKeyFramesUseTheFirstListedAndAreNamedOnce) {
    // The first listed frame is the 10 x 10 square at 5 s. The later 0 s triangle and the trailing
    // 3 are ignored, so each "moving" AOI measures 100.
    const std::string frames = R"({"Name": "moving", "KeyFrames": [
        {"Seconds": 5, "Vertices": [{"X": 0, "Y": 0}, {"X": 10, "Y": 0}, {"X": 10, "Y": 10}, {"X": 0, "Y": 10}]},
        {"Seconds": 0, "Vertices": [{"X": 0, "Y": 0}, {"X": 20, "Y": 0}, {"X": 20, "Y": 20}]}, 3]})";
    // The nameless AOI has two frames but no name, so it logs an ERROR and gets no row. The
    // warning counts only the two AOIs that have rows.
    const std::string nameless = R"({"KeyFrames": [{"Vertices": []}, {"Vertices": []}]})";
    const std::string path = write("v.aois", document("[" + frames + ", " + frames + ", " + nameless + ", " +
                                                          aoi("\"still\"", kSquare) + "]",
                                                      kMedia100));
    const std::size_t before = log_lines().size();
    const auto result = process_file(path);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->aoi_data.size(), 3u);
    EXPECT_EQ(result->aoi_data[0].surface_area, 100.0);
    EXPECT_EQ(result->aoi_data[1].surface_area, 100.0);
    const std::string warning =
        "2 AOIs in " + path + " have several key frames; the first listed is used for their sizes";
    EXPECT_EQ(result->key_frames_warning, warning);
    const std::vector<std::string> lines = log_lines();
    // Exactly two new lines, in order: the ERROR for the nameless AOI, then the one WARNING for
    // the file.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
        (std::vector<std::string>{"ERROR - Invalid AOI structure in file: " + path, "WARNING - " + warning}));

    // A file whose AOIs each have one key frame leaves key_frames_warning empty.
    const auto still = process_file(write("s.aois", document("[" + aoi("\"a\"", kSquare) + "]", kMedia100)));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->key_frames_warning, "");
}

}  // namespace
}  // namespace qo
