// Every key frame of moving AOIs ("key_frames": "all"): exact per-frame sizes,
// bad key frames as notes, and the workbook's "Key Frames" sheet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "number_text.h"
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

// What a command prints on standard output; throws when it fails.
std::string command_output(const std::string& command) {
    // The shell merges stderr into stdout, so a failing command's messages end up in the exception
    // text along with its normal output.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[65536];
    // Reads in 64 KiB chunks until fread returns 0, appending only the bytes actually read so a
    // short last chunk adds no stale buffer contents.
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
    // pclose yields the child's wait status, so any non-zero exit or a termination by signal
    // raises, carrying the captured output.
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

// Builds the vertex list as JSON {"X", "Y"} objects, formatting coordinates with number_text so
// the CLI reads exactly the values this test later computes from.
std::string vertices_text(const std::vector<std::pair<double, double>>& points) {
    std::string out = "[";
    for (const auto& [x, y] : points)
        out += (out.size() > 1 ? ", " : "") + std::string("{\"X\": ") + number_text(x) +
               ", \"Y\": " + number_text(y) + "}";
    return out + "]";
}

// Corners go (x,y), (x+w,y), (x+w,y+h), (x,y+h), an axis-aligned rectangle whose shoelace area is
// w × h; rectangle(0, 0, 10, 10) has area 100.
std::string rectangle(double x, double y, double w, double h) {
    return vertices_text({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
}

// Callers pass the key frames already comma-joined, without brackets; the 1920 x 1080 media makes
// area_percent equal to area / 2073600 × 100.
std::string one_aoi_file(const std::string& name, const std::string& frames) {
    return R"({"Aois": [{"Name": ")" + name + R"(", "KeyFrames": [)" + frames +
           R"(]}], "Media": {"Width": 1920, "Height": 1080}})";
}

// Every test gets a fresh scratch directory, which also serves as the CLI's working directory, so
// relative output names like "frames.csv" land inside it.
class KeyFramesTest : public ::testing::Test {
protected:
    test::ScratchDir dir_;
};

// Each key frame's area against an independent shoelace sum: a corpus as
// people export it (about one AOI in ten with a second frame) and a video of
// one AOI moving and growing over 300 frames, its areas known in closed form.
TEST_F(KeyFramesTest, EveryKeyFrameIsMeasuredExactly) {
    // The corpus script gets its folder and two numeric arguments; a non-zero exit throws out of
    // command_output and fails the test before the CLI runs.
    command_output("/usr/bin/python3 " QO_SOURCE_DIR "/bench/key_frame_corpus.py '" +
                   (dir_ / "corpus").string() + "' 40 7");
    std::string frames;
    // Frame k sits at time k / 30 s with its corner at (3k, 2k) and size (10 + k) x (5 + k): k = 0
    // gives 10 x 5 = 50 px, and k = 299 gives 309 x 304 = 93936 px.
    for (int k = 0; k < 300; ++k)
        frames += (k ? ", " : "") + std::string("{\"Seconds\": ") + number_text(k / 30.0) +
                  ", \"IsActive\": true, \"Vertices\": " + rectangle(3 * k, 2 * k, 10 + k, 5 + k) + "}";
    write_file(dir_ / "video.aois", one_aoi_file("Ball", frames));

    // Six decimal places here match the 6 given to the check script and to round_to_places below,
    // so the figures can be compared exactly.
    const auto run = run_cli({"--key-frames", "all", "--key-frames-csv", "frames.csv", "--decimal-places",
                              "6", "--csv", "rows.csv", "corpus", "video.aois"},
                             {}, dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("several key frames"), std::string::npos) << "asked for: no warning";
    std::string files;
    // Each path is single-quoted for the shell; the names file_0000.aois to file_0039.aois follow
    // a fixed four-digit pattern.
    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "corpus/file_%04d.aois", i);
        files += " '" + (dir_ / name).string() + "'";
    }
    // The check script receives the CSV, the place count and every input, and prints JSON holding
    // a "problems" list and a "rows" count.
    const json check = json::parse(command_output(
        "/usr/bin/python3 " QO_SOURCE_DIR "/tests/cli/key_frame_check.py '" + (dir_ / "frames.csv").string() +
        "' 6" + files + " '" + (dir_ / "video.aois").string() + "'"));
    EXPECT_EQ(check["problems"], json::array()) << check.dump(1);
    EXPECT_GT(check["rows"].get<int>(), 40 * 20 + 300 + 40);  // some second frames among the corpus's

    const std::string rows = read_file(dir_ / "frames.csv");
    EXPECT_TRUE(
        rows.starts_with("file,path,aoi_index,aoi_name,key_frame,seconds,active,area_px,area_percent\n"));
    // The video in closed form: frame k (from 0) is (10 + k) x (5 + k).
    const std::size_t video = rows.find("video.aois,video.aois,1,Ball,1,");
    ASSERT_NE(video, std::string::npos);
    std::string expected;
    for (int k = 0; k < 300; ++k) {
        const double area = (10.0 + k) * (5.0 + k);
        // Key frames are numbered from 1. For k = 0 the row ends "0,TRUE,50,0.002411", since 50 /
        // 2073600 × 100 is about 0.0024113.
        expected += "video.aois,video.aois,1,Ball," + std::to_string(k + 1) + "," + number_text(k / 30.0) +
                    ",TRUE," + number_text(area) + "," +
                    number_text(round_to_places(area / (1920.0 * 1080.0) * 100.0, 6)) + "\n";
    }
    // The exact match pins number format, row order and the trailing newline; the rows.csv check
    // that follows expects min and max percents from frame 1's 50 px and frame 300's 93936 px.
    EXPECT_EQ(rows.substr(video), expected);
    // The AOI rows keep the first frame's figures and gain the frames' span.
    EXPECT_NE(read_file(dir_ / "rows.csv")
                  .find("video.aois,video.aois,1,Ball,50.0,0.002411,300," +
                        number_text(round_to_places(50.0 / (1920.0 * 1080.0) * 100.0, 6)) + "," +
                        number_text(round_to_places(309.0 * 304.0 / (1920.0 * 1080.0) * 100.0, 6))),
              std::string::npos)
        << read_file(dir_ / "rows.csv");
}

// Bad key frames get their rows with empty cells and a note; the AOI's own
// row stands as long as its first frame is whole. Nothing crashes or hangs.
TEST_F(KeyFramesTest, BadKeyFramesGiveNotesAndEmptyCells) {
    // A 10 x 10 square, area 100, used for bad.aois's first frame and for every one of many.aois's
    // frames.
    const std::string square = rectangle(0, 0, 10, 10);
    // Seven entries in order: a valid frame, the bare number 5, a string "Seconds" with no
    // IsActive, an inactive 40 x 10, Seconds −1 with "yes" for IsActive, empty Vertices, and a
    // point whose Y is a string.
    const std::string frames = R"({"Seconds": 0, "IsActive": true, "Vertices": )" + square + "}, 5, " +
                               R"({"Seconds": "1.5", "Vertices": )" + rectangle(0, 0, 20, 10) + "}, " +
                               R"({"Seconds": 2, "IsActive": false, "Vertices": )" + rectangle(0, 0, 40, 10) +
                               "}, " + R"({"Seconds": -1, "IsActive": "yes", "Vertices": )" +
                               rectangle(0, 0, 30, 10) + "}, " +
                               R"({"Seconds": 3, "Vertices": []}, {"Vertices": [{"X": 1, "Y": "2"}]})";
    write_file(dir_ / "bad.aois", one_aoi_file("A", frames));
    std::string many;
    // many.aois holds 100000 frames with only Vertices, checking that a very long key-frame list
    // neither crashes nor hangs the run.
    many.reserve(100000 * 120);
    for (int k = 0; k < 100000; ++k) many += (k ? ", {\"Vertices\": " : "{\"Vertices\": ") + square + "}";
    write_file(dir_ / "many.aois", one_aoi_file("M", many));

    const auto run = run_cli({"--key-frames", "all", "--json", "all.json", "--key-frames-csv", "frames.csv",
                              "--xlsx", "book.xlsx", "bad.aois", "many.aois"},
                             {}, dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const json document = json::parse(read_file(dir_ / "all.json"));
    const json& row = document["files"][0]["rows"][0];
    // The AOI row's area comes from the first frame alone: 10 × 10 = 100.
    EXPECT_EQ(row["area_px"], 100);
    // The count includes every entry, even the bare number that isn't an object.
    EXPECT_EQ(row["key_frame_count"], 7);
    // Active frames with vertices: the 10, 20 and 30 wide ones ("yes" is no flag).
    EXPECT_EQ(row["min_area_percent"], 0.0);
    const json& frames_json = row["key_frames"];
    ASSERT_EQ(frames_json.size(), 7u);
    // Frame 3 keeps its 200 px area though its time is unreadable. Frame 5 gets three notes joined
    // by "; ", one of them out of order because −1 follows 2. Each area is at most 400 / 2073600 ×
    // 100 ≈ 0.019 %, which rounds to 0 here.
    const std::vector<json> expected{
        {{"key_frame", 1},
         {"seconds", 0},
         {"active", true},
         {"area_px", 100},
         {"area_percent", 0},
         {"note", ""}},
        {{"key_frame", 2},
         {"seconds", nullptr},
         {"active", nullptr},
         {"area_px", nullptr},
         {"area_percent", nullptr},
         {"note", "not an object"}},
        {{"key_frame", 3},
         {"seconds", nullptr},
         {"active", nullptr},
         {"area_px", 200},
         {"area_percent", 0},
         {"note", "\"Seconds\" is not a number"}},
        {{"key_frame", 4},
         {"seconds", 2},
         {"active", false},
         {"area_px", 400},
         {"area_percent", 0},
         {"note", ""}},
        {{"key_frame", 5},
         {"seconds", -1},
         {"active", nullptr},
         {"area_px", 300},
         {"area_percent", 0},
         {"note", "\"Seconds\" is negative; \"Seconds\" out of order; \"IsActive\" is not a boolean"}},
        {{"key_frame", 6},
         {"seconds", 3},
         {"active", nullptr},
         {"area_px", nullptr},
         {"area_percent", nullptr},
         {"note", "no vertices"}},
        {{"key_frame", 7},
         {"seconds", nullptr},
         {"active", nullptr},
         {"area_px", nullptr},
         {"area_percent", nullptr},
         {"note", "\"Vertices\" is not a list of numeric points"}},
    };
    // Streaming k on failure names the frame that differs.
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(frames_json[k], expected[k]) << k;

    const std::string rows = read_file(dir_ / "frames.csv");
    // One header line, 7 rows for bad.aois, and 100000 rows for many.aois.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 7 + 100000);
    // The per-frame CSV has no note column: the non-object frame keeps its file, path, AOI index,
    // name and key frame index, then four empty cells for seconds, active, area_px and
    // area_percent.
    EXPECT_NE(rows.find("bad.aois,bad.aois,1,A,2,,,,\n"), std::string::npos) << rows.substr(0, 600);

    const json book = test::read_workbook(dir_ / "book.xlsx");
    std::vector<std::string> names;
    for (const json& sheet : book["sheets"]) names.push_back(sheet["name"]);
    // Each input gets its own sheet named after its file stem; the Key Frames sheet comes after
    // those and before Summary.
    EXPECT_EQ(names, (std::vector<std::string>{"bad", "many", "Key Frames", "Summary"}));
    const json& sheet = book["sheets"][2]["rows"];
    EXPECT_EQ(sheet[0], json::parse(R"x(["File Name", "AOI Name", "Key Frame", "Seconds", "Active",
                                        "Surface Area (px)", "Area (%)", "Note"])x"));
    EXPECT_EQ(sheet.size(), 1u + 7 + 100000);
    // Row 0 is the header, so sheet[2] is key frame 2; empty cells read back as null.
    EXPECT_EQ(sheet[2], json::parse(R"(["bad.aois", "A", 2, null, null, null, null, "not an object"])"));
    // In the workbook, Active is the text "FALSE", and an empty note reads back as null.
    EXPECT_EQ(sheet[4], json::parse(R"(["bad.aois", "A", 4, 2, "FALSE", 400, 0, null])"));
    // With all key frames on, the per-file sheets gain Key Frames, Min Area (%) and Max Area (%)
    // columns.
    EXPECT_EQ(book["sheets"][0]["rows"][0], json::parse(R"x(["File Name", "AOI Name", "Surface Area (px)",
                                                            "Area (%)", "Key Frames", "Min Area (%)",
                                                            "Max Area (%)"])x"));
}

// Each argument set pairs a rejected key-frames option with a CSV output named x.csv; exit status
// 2 and no x.csv show the options are checked before any output is opened.
TEST_F(KeyFramesTest, OptionsAreCheckedBeforeAnythingIsWritten) {
    write_file(dir_ / "a.aois", test::square_aois_document({10}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--key-frames", "some", "--csv", "x.csv", "a.aois"},
          std::vector<std::string>{"--key-frames", "first", "--key-frames-csv", "x.csv", "a.aois"}}) {
        const auto run = run_cli(arguments, {}, dir_.path());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
    }
}

}  // namespace
}  // namespace qo
