// quorrel-ostrelle-batch run as a child process: exit statuses, inputs, the
// text outputs read back by Python's csv and json modules, and atomic writes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "environment_variable.h"
#include "fifo_guard.h"
#include "file_size_limit.h"
#include "number_text.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "special_files.h"
#include "test_data.h"
#include "visual_angle.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_file;
using test::read_workbook;
using test::run_cli;
using test::ScratchDir;
using test::square_aois_document;
using test::write_file;

// Runs a Python snippet with `path` as sys.argv[1]; returns what it prints.
std::string python(const std::string& script, const fs::path& path, const std::string& extra = {}) {
    // The script goes to a file in the temporary folder named with the test process's id, so two
    // test processes running at once do not overwrite each other's script. The file is removed
    // after the run, before any error is thrown.
    const fs::path script_file =
        fs::temp_directory_path() / ("qo-cli-test-" + std::to_string(::getpid()) + ".py");
    write_file(script_file, script);
    // Python's standard error is merged into the pipe, so a traceback ends up in the exception
    // text. `extra` is appended unquoted, as further arguments.
    const std::string command =
        "/usr/bin/python3 '" + script_file.string() + "' '" + path.string() + "' " + extra + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[65536];
    // Reads 64 KiB at a time until fread returns 0 at end of file, so output of any length is
    // collected whole.
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
    // pclose waits for Python to end and returns its exit status. Any nonzero status, including a
    // failing script, becomes an exception that carries all the output.
    const int status = ::pclose(pipe);
    fs::remove(script_file);
    if (status != 0) throw std::runtime_error("python failed: " + out);
    return out;
}

// read_csv.py prints the file's rows as JSON: an array of rows, each an array of field texts.
// Passing "tab" makes it read the file as TSV.
json read_csv(const fs::path& path, bool tab = false) {
    return json::parse(python(read_file(QO_SOURCE_DIR "/tests/cli/read_csv.py"), path, tab ? "tab" : ""));
}

// A CSV field against a workbook cell: numbers exactly, text (including the
// "inf" and "nan" both write for non-finite values) as text, an empty cell as
// an empty field. The workbook
// stores a carriage return as _x000D_, which openpyxl leaves as it is.
void expect_same_value(const json& field, const json& cell) {
    // An empty workbook cell must match an empty CSV field.
    if (cell.is_null()) {
        EXPECT_EQ(field, "");
    } else if (cell.is_string()) {
        std::string text = cell.get<std::string>();
        // Each 7-character _x000D_ is replaced by a carriage return before comparing, because the
        // CSV carries the raw byte. For example, "break_x000D_\n" in the cell matches "break\r\n"
        // in the field. Searching again from the start after each replacement catches every
        // occurrence.
        for (std::size_t at; (at = text.find("_x000D_")) != std::string::npos;) text.replace(at, 7, "\r");
        EXPECT_EQ(field, text);
    } else {
        // Any other cell is a number. The field is parsed with stod and must equal it exactly, so
        // the CSV has to print as many digits as the workbook holds; "5.0" matches 5.
        EXPECT_EQ(std::stod(field.get<std::string>()), cell.get<double>()) << field;
    }
}

// Lists the entries directly in a folder, without recursing. Comparing two such sets shows any
// file created or removed at the top of the folder, temporary files included.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// Each test gets a fresh scratch folder in dir_, where it writes its inputs and reads back the
// outputs.
class CliTest : public ::testing::Test {
protected:
    // Two good files, one invalid JSON, one without AOIs.
    void write_mixed_corpus() {
        // square_aois_document draws squares on a 100 x 100 medium. So a.aois holds squares of 10
        // and 20 px (100 and 400 px, 1 % and 4 %), and b.aois one of 30 px (9 %). The other two
        // files are skipped, each for its own reason.
        fs::create_directories(dir_ / "study" / "p1");
        write_file(dir_ / "study" / "p1" / "a.aois", square_aois_document({10, 20}));
        write_file(dir_ / "study" / "p1" / "b.aois", square_aois_document({30}));
        write_file(dir_ / "study" / "broken.aois", "{not json");
        write_file(dir_ / "study" / "empty.aois", R"({"Aois": [], "Media": {"Width": 1, "Height": 1}})");
    }

    // The scratch folder, shared by the fixture's helper and the test body.
    ScratchDir dir_;
};

// --- exit statuses --------------------------------------------------------------

TEST_F(CliTest, EveryFileAnalysedExitsZeroAndSkippedFilesExitOneWithOutputsStillWritten) {
    write_mixed_corpus();
    // study/p1 holds only the two good files, so the run exits 0.
    const auto good = run_cli({"--csv", "good.csv", "study/p1"});
    EXPECT_EQ(good.status, 0) << good.err;
    // All of standard error must be the one closing line: the counts, then the elapsed time in
    // seconds with one decimal.
    EXPECT_TRUE(std::regex_match(
        good.err, std::regex(R"(quorrel-ostrelle-batch: 2 of 2 files analysed, 0 skipped \(\d+\.\d s\)\n)")))
        << "only the closing line, also when standard error is not a terminal: " << good.err;
    // With --quiet the closing line is dropped too when nothing is skipped.
    EXPECT_EQ(run_cli({"--quiet", "--csv", "quiet.csv", "study/p1"}).err, "");
    EXPECT_EQ(read_file(dir_ / "good.csv"),
              "file,path,aoi_index,aoi_name,area_px,area_percent\n"
              "a.aois,study/p1/a.aois,1,AOI 1,100.0,1.0\n"
              "a.aois,study/p1/a.aois,2,AOI 2,400.0,4.0\n"
              "b.aois,study/p1/b.aois,1,AOI 1,900.0,9.0\n");

    // The study folder is searched below p1 as well, so the broken and the empty file are reached
    // and skipped. The run exits 1, yet the summary is still written.
    const auto mixed = run_cli({"--csv", "all.csv", "--summary-csv", "summary.csv", "study"});
    EXPECT_EQ(mixed.status, 1) << mixed.err;
    EXPECT_NE(mixed.err.find("skipped: Invalid JSON in file: study/broken.aois\n"), std::string::npos)
        << mixed.err;
    EXPECT_NE(mixed.err.find("skipped: No valid AOIs in file: study/empty.aois\n"), std::string::npos)
        << mixed.err;
    EXPECT_NE(mixed.err.find("2 of 4 files analysed, 2 skipped"), std::string::npos) << mixed.err;
    // Each file's total coverage is the sum of its AOI shares: 1 + 4 = 5.0 for a.aois.
    EXPECT_EQ(read_file(dir_ / "summary.csv"),
              "file,path,total_coverage_percent\n"
              "a.aois,study/p1/a.aois,5.0\n"
              "b.aois,study/p1/b.aois,9.0\n");
}

TEST_F(CliTest, UsageErrorsExitTwoWithMessageAndUsageLineAndWriteNothing) {
    write_mixed_corpus();
    // A folder holding no .aois file at all, for the "no .aois files" case.
    fs::create_directories(dir_ / "no_aois");
    write_file(dir_ / "no_aois" / "notes.txt", "x");
    // A list file that names itself among its entries.
    write_file(dir_ / "self.list", "study/p1/a.aois\nself.list\n");
    // An existing file that no case names as output; it must keep its bytes through every refused
    // run.
    write_file(dir_ / "taken.csv", "earlier\n");
    // Places no output can go: checked before the analysis, nothing opens the pipe.
    fs::create_directories(dir_ / "folder.csv");
    fs::create_directories(dir_ / "pictures" / "a.png");
    // A socket and a named pipe used as output paths. The pipe's guard reports afterwards whether
    // any run opened it.
    const test::BoundSocket socket(dir_ / "socket.csv");
    const test::FifoGuard pipe(dir_ / "pipe");
    // Groups files, each wrong in one way: an array, a bare string, a group given twice, a pattern
    // that is a number, and text cut off inside the array.
    write_file(dir_ / "array.json", R"([{"Faces": ["Face*"]}])");
    write_file(dir_ / "text.json", R"("Face*")");
    write_file(dir_ / "twice.json", R"({"Faces": ["Face*"], "Text": [], "Faces": ["Eye*"]})");
    write_file(dir_ / "pattern.json", R"({"Faces": ["Face*", 3]})");
    write_file(dir_ / "cut.json", R"({"Faces": ["Face*")");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each case holds the arguments of one run and a piece of text its standard error must
    // contain.
    std::vector<Case> cases{
        {{}, "INPUT is required"},
        {{"study"}, "no output asked for"},
        {{"--csv", "x.csv", "--jobs", "0", "study"}, "--jobs: Value 0 not in range 1 to 1024"},
        {{"--csv", "x.csv", "--decimal-places", "-1", "study"},
         "--decimal-places: -1 is not a whole number of 0"},
        {{"--csv", "x.csv", "--sheet-name-max-length", "40", "study"}, "--sheet-name-max-length"},
        {{"--csv", "x.csv", "-", "-"}, "- (standard input) is given more than once"},
        {{"--csv", "-", "--tsv", "-", "study"}, "--csv and --tsv both write to standard output"},
        {{"--xlsx", "-", "study"}, "--xlsx cannot write to standard output"},
        {{"--csv", "x.csv", "missing.aois"}, "cannot use input \"missing.aois\": No such file or directory"},
        {{"--csv", "x.csv", "no_aois"}, "no .aois files in folder \"no_aois\""},
        {{"--csv", "x.csv", "@self.list"}, "list \"self.list\" names itself"},
        {{"--csv", "x.csv", "@missing.list"}, "cannot read list \"missing.list\""},
        {{"--csv", "x.csv", "--json", "./x.csv", "study"}, "--csv and --json name the same file"},
        {{"--csv", "study/p1/a.aois", "study"}, "--csv would overwrite the input study/p1/a.aois"},
        {{"--csv", "x.csv", "--config", "missing.json", "study"}, "--config"},
        {{"--csv", "x.csv", "--image-format", "jpg", "study"}, "--image-format needs --export-images"},
        {{"--csv", "x.csv", "--arrange-labels", "study"}, "--arrange-labels needs --export-images"},
        {{"--export-images", "pictures", "--image-format", "gif", "study"},
         "--image-format: gif not in {png,jpg,svg,pdf}"},
        {{"--csv", "x.csv", "--bogus", "study"}, "The following argument was not expected: --bogus"},
        {{"--csv", "x.csv", "--screen-px", "1920", "study"},
         "--screen-px: 1920 is not WxH in whole pixels greater than 0"},
        {{"--csv", "x.csv", "--screen-px", "1920x1080.5", "study"}, "--screen-px: 1920x1080.5 is not WxH"},
        {{"--csv", "x.csv", "--screen-mm", "531x0", "study"}, "--screen-mm: 531x0 is not WxH"},
        {{"--csv", "x.csv", "--screen-mm", "nanx300", "study"}, "--screen-mm: nanx300 is not WxH"},
        {{"--csv", "x.csv", "--distance-mm", "-5", "study"},
         "--distance-mm: -5 is not a number greater than 0"},
        {{"--csv", "x.csv", "--distance-mm", "inf", "study"}, "--distance-mm: inf is not a number"},
        {{"--csv", "x.csv", "--placement", "center", "study"}, "--placement: center not in {centre,fit}"},
        {{"--csv", "folder.csv", "study"},
         "--csv folder.csv: it is a folder; an output is a file, a named pipe or a character device"},
        {{"--json", "socket.csv", "study"}, "--json socket.csv: it is a socket"},
        {{"--xlsx", "folder.csv", "study"}, "--xlsx folder.csv: it is a folder"},
        {{"--csv", "x.csv", "--log", "socket.csv", "study"}, "--log socket.csv: it is a socket"},
        {{"--export-images", "pipe", "study"}, "--export-images pipe: it is a named pipe, not a folder"},
        {{"--export-images", "pictures", "study"}, "--export-images pictures/a.png: it is a folder"},
        {{"--csv", "/dev/fd/999", "study"}, "--csv /dev/fd/999: descriptor 999 is not open"},
    };
    for (const auto& [file, message] : std::vector<std::pair<std::string, std::string>>{
             {"array.json", "--groups array.json: array, not an object of groups"},
             {"text.json", "--groups text.json: string, not an object of groups"},
             {"twice.json", "--groups twice.json: group \"Faces\" is given twice"},
             {"pattern.json", "--groups pattern.json: group \"Faces\" is not an array of texts"},
             {"cut.json", "--groups cut.json: not JSON (parse error at line 1, column 19"},
             {"missing.json", "--groups missing.json: no such file"},
             {"folder.csv", "--groups folder.csv: not a regular file"}})
        cases.push_back({{"--groups", file, "--groups-csv", "g.csv", "--xlsx", "x.xlsx", "study"}, message});
    // An output that would land on a file the run reads is caught even when spelled differently,
    // as ./good.json for good.json.
    write_file(dir_ / "good.json", R"({"Faces": ["Face*"]})");
    write_file(dir_ / "settings.json", "{}");
    write_file(dir_ / "files.list", "study/p1/a.aois\n");
    cases.push_back({{"--groups", "good.json", "--groups-csv", "./good.json", "study"},
                     "--groups-csv would overwrite the groups file ./good.json"});
    // Exporting images into study/p1 would write a.png for a.aois, the same path --csv names.
    cases.push_back({{"--csv", "study/p1/a.png", "--export-images", "study/p1", "study"},
                     "--csv and --export-images name the same file study/p1/a.png"});
    cases.push_back({{"--config", "settings.json", "--json", "./settings.json", "study"},
                     "--json would overwrite the settings file ./settings.json"});
    cases.push_back({{"--csv", "x.csv", "--log", "files.list", "@files.list"},
                     "--log would overwrite the list file files.list"});
    // A block device can only be made where mknod is permitted. Elsewhere this case is left out
    // rather than failing the test.
    if (::mknod((dir_ / "disk").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
        cases.push_back({{"--tsv", "disk", "study"}, "--tsv disk: it is a block device"});
    // A snapshot of the scratch folder before any case, compared once all cases have run.
    const auto before = files_in(dir_.path());
    for (const auto& c : cases) {
        // Each run gets empty standard input, so cases that read "-" find nothing there.
        const auto run = run_cli(c.arguments, "");
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(run.status, 2) << shown << "\n" << run.err;
        // Standard error must begin with the program's name and a colon; rfind at position 0 only
        // looks at the start.
        EXPECT_EQ(run.err.rfind("quorrel-ostrelle-batch: ", 0), 0u) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find("\nUsage: quorrel-ostrelle-batch [OPTIONS] INPUT...\n"), std::string::npos)
            << run.err;
        // Nothing reaches standard output, even in cases that name "-" as an output.
        EXPECT_EQ(run.out, "") << shown;
    }
    EXPECT_EQ(files_in(dir_.path()), before) << "no usage error writes a file";
    EXPECT_EQ(read_file(dir_ / "taken.csv"), "earlier\n");
    // No case opened the pipe. Opening a named pipe for writing with no reader would have stalled
    // the run.
    EXPECT_FALSE(pipe.opened());
}

TEST_F(CliTest, UnwritableOutputExitsThreeAndLeavesEarlierFilesWhole) {
    write_mixed_corpus();
    write_file(dir_ / "out.csv", "earlier csv\n");

    // Found before any file is analysed: nothing else is written either.
    const auto early = run_cli({"--csv", "out.csv", "--xlsx", "no/such/folder/out.xlsx", "study/p1"});
    // The workbook's folder does not exist. The run finds this before analysing and exits 3,
    // leaving out.csv untouched.
    EXPECT_EQ(early.status, 3) << early.err;
    EXPECT_NE(early.err.find("no/such/folder/out.xlsx"), std::string::npos) << early.err;
    EXPECT_EQ(read_file(dir_ / "out.csv"), "earlier csv\n");

    // A write that fails part-way (the file size limit is inherited by the
    // child): the earlier file stays whole and no temporary file is left.
    fs::create_directories(dir_ / "many");
    // Forty files of six squares each make the CSV long enough to reach the size limit set below.
    for (int i = 0; i < 40; ++i)
        write_file(dir_ / "many" / ("f" + std::to_string(i) + ".aois"),
                   square_aois_document({1, 2, 3, 4, 5, 6}));
    const auto before = files_in(dir_.path());
    // Declared outside the block so the result outlives the limit. The limit applies only within
    // the block, and so only to this run.
    test::ProgramRun late;
    {
        test::FileSizeLimit limit(2000);
        late = run_cli({"--csv", "out.csv", "many"});
    }
    EXPECT_EQ(late.status, 3) << late.err;
    // The write that hits the limit fails with the system's "File too large" message, which names
    // the output.
    EXPECT_NE(late.err.find("cannot write out.csv: File too large"), std::string::npos) << late.err;
    // The earlier content is still whole, so the rows went to another file that never took its
    // place.
    EXPECT_EQ(read_file(dir_ / "out.csv"), "earlier csv\n");
    // Nothing new remains at the top of the folder, so that other file was removed as well.
    EXPECT_EQ(files_in(dir_.path()), before);
}

// --- pipes and devices as outputs ------------------------------------------------

// Every kind of output into a named pipe, as `--csv >(gzip > x.gz)` gives one:
// written straight into, the bytes a file gets, and the pipe stays a pipe. The
// workbook, which needs a file it can seek in, is made in a private folder of
// the temporary folder, and that goes too.
TEST_F(CliTest, NamedPipesAreWrittenStraightIntoWithTheBytesAFileGets) {
    write_mixed_corpus();
    // A stimulus picture for pic/s.aois, so --export-images has an image to draw on.
    QImage stimulus(40, 30, QImage::Format_RGB32);
    stimulus.fill(Qt::darkGreen);
    ASSERT_TRUE(stimulus.save(QString::fromStdString((dir_ / "stimulus.png").string())));
    fs::create_directories(dir_ / "pic");
    write_file(dir_ / "pic" / "s.aois", square_aois_document({10}, "stimulus.png"));
    // A private temporary folder, set as TMPDIR for the runs below, so the program's leftovers
    // there can be checked afterwards.
    fs::create_directories(dir_ / "tmp");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);

    // Six outputs; each gets its name from its position in this list.
    const std::vector<std::string> options{"--csv", "--tsv", "--summary-csv", "--json", "--xlsx", "--log"};
    // Builds the arguments: -j 1, then each option with the prefix plus its index (the workbook
    // gets .xlsx added), then the export folder and the inputs. With the prefix "pipe" the names
    // are pipe0 to pipe3, pipe4.xlsx and pipe5.
    const auto arguments = [&](const std::string& prefix) {
        std::vector<std::string> out{"-j", "1"};
        for (std::size_t i = 0; i < options.size(); ++i) {
            out.push_back(options[i]);
            out.push_back(prefix + std::to_string(i) + (options[i] == "--xlsx" ? ".xlsx" : ""));
        }
        for (const char* rest : {"--export-images", "pictures", "study", "pic/s.aois"}) out.push_back(rest);
        return out;
    };
    // A first run into plain files serves as the reference. It exits 1 because the broken and the
    // empty file are skipped.
    const auto into_files = run_cli(arguments("file"));
    EXPECT_EQ(into_files.status, 1) << into_files.err;
    // Keeps the exported picture's bytes, then removes the file so a named pipe can take its path.
    const std::string picture = read_file(dir_ / "pictures" / "s.png");
    fs::remove(dir_ / "pictures" / "s.png");

    std::vector<std::unique_ptr<test::FifoReader>> readers;
    // arguments("pipe")[3 + 2·i] is the name after the i-th option: -j and 1 take places 0 and 1,
    // and option i sits at 2 + 2·i. For example, i = 4 gives place 11, pipe4.xlsx. A reader is
    // placed on each pipe before the run starts.
    for (std::size_t i = 0; i < options.size(); ++i)
        readers.push_back(std::make_unique<test::FifoReader>(dir_ / arguments("pipe")[3 + 2 * i]));
    test::FifoReader picture_reader(dir_ / "pictures" / "s.png");
    // The same run with every output a pipe. TMPDIR is dropped right after, so later tests run
    // without it.
    const auto into_pipes = run_cli(arguments("pipe"));
    ::unsetenv("TMPDIR");
    EXPECT_EQ(into_pipes.status, 1) << into_pipes.err;

    std::vector<std::string> through;
    // finish hands back everything read from each pipe.
    for (auto& reader : readers) through.push_back(reader->finish());
    // CSV, TSV, summary and JSON must be byte for byte what the files received.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(through[i], read_file(dir_ / ("file" + std::to_string(i)))) << options[i];
    // The workbook that came through the pipe is saved to a file, so it can be read back and
    // compared with the one written to file4.xlsx.
    write_file(dir_ / "through.xlsx", through[4]);
    // The two runs started at different times; everything else is the same.
    json through_pipe = read_workbook(dir_ / "through.xlsx"), into_file = read_workbook(dir_ / "file4.xlsx");
    through_pipe["properties"].erase("created");
    into_file["properties"].erase("created");
    EXPECT_EQ(through_pipe, into_file);
    // Index 5 is the log. It reports the skipped file and the saved workbook under the name given,
    // pipe4.xlsx.
    EXPECT_NE(through[5].find(" - ERROR - Invalid JSON in file: study/broken.aois\n"), std::string::npos)
        << through[5];
    EXPECT_NE(through[5].find(" - INFO - Excel file saved successfully: pipe4.xlsx\n"), std::string::npos)
        << through[5];
    EXPECT_EQ(picture_reader.finish(), picture);

    // Every pipe is still a pipe after the run, not replaced by a regular file.
    for (const auto& reader : readers) EXPECT_EQ(fs::status(reader->path()).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(picture_reader.path()).type(), fs::file_type::fifo);
    // No temporary file is left beside the outputs, and no folder of the program's remains in the
    // private TMPDIR.
    for (const auto& name : files_in(dir_.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    for (const auto& name : files_in(dir_ / "tmp"))
        EXPECT_FALSE(name.starts_with("quorrel-ostrelle")) << name;
}

// Stimuli are often named like their AOI files: a picture exported into their
// folder must not replace the image it, or another file's, was drawn from.
TEST_F(CliTest, NoOutputReplacesOrAppendsToAStimulusImage) {
    QImage stimulus(40, 30, QImage::Format_RGB32);
    stimulus.fill(Qt::darkGreen);
    fs::create_directories(dir_ / "shots");
    // Two copies of the same picture, in the folder the pictures are exported to.
    for (const char* name : {"s.png", "other.png"})
        ASSERT_TRUE(stimulus.save(QString::fromStdString((dir_ / "shots" / name).string())));
    // s.aois draws on s.png, whose exported picture would be shots/s.png itself.
    write_file(dir_ / "shots" / "s.aois", square_aois_document({10}, "s.png"));
    // t.aois starts with a byte order mark and draws on other.png. other.aois draws on s.png, but
    // its own exported picture would be other.png, which is t.aois's stimulus.
    write_file(dir_ / "shots" / "t.aois", "\xEF\xBB\xBF" + square_aois_document({10}, "other.png"));
    write_file(dir_ / "shots" / "other.aois", square_aois_document({10}, "s.png"));
    const auto before = files_in(dir_.path());
    const std::string original = read_file(dir_ / "shots" / "other.png");
    // Each pair is an input whose export would replace a stimulus, together with that stimulus.
    // t.aois is in every run, so other.png always counts as a stimulus.
    for (const auto& [input, image] : std::vector<std::pair<std::string, std::string>>{
             {"shots/s.aois", "shots/s.png"},          // its own stimulus
             {"shots/other.aois", "shots/other.png"},  // t.aois's stimulus, named in a file with a BOM
         }) {
        SCOPED_TRACE(input);
        const auto run = run_cli({"--export-images", "shots", input, "shots/t.aois"});
        // Each run is refused as a usage error before anything is written, so the folder and
        // other.png stay as they were.
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("--export-images would overwrite the stimulus image " + image),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(files_in(dir_.path()), before);
        EXPECT_EQ(read_file(dir_ / "shots" / "other.png"), original);
    }
    // Every other output and the log, whatever else the run writes.
    const std::string own = read_file(dir_ / "shots" / "s.png");
    // Pointing any output option at a stimulus image of one of the inputs is refused with the same
    // message, and no image changes.
    for (const char* option :
         {"--xlsx", "--csv", "--tsv", "--summary-csv", "--json", "--stats-csv", "--groups-csv", "--log"}) {
        for (const auto& [input, image] : std::vector<std::pair<std::string, std::string>>{
                 {"shots/s.aois", "shots/s.png"}, {"shots/t.aois", "shots/other.png"}}) {
            SCOPED_TRACE(std::string(option) + " " + image);
            std::vector<std::string> arguments{option, image, "shots/other.aois", input};
            // --log alone asks for no output, so CSV to standard output is added to get the run
            // past that check.
            if (std::string(option) == "--log") arguments.insert(arguments.begin(), {"--csv", "-"});
            const auto run = run_cli(arguments);
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find(std::string(option) + " would overwrite the stimulus image " + image),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(files_in(dir_.path()), before);
            EXPECT_EQ(read_file(dir_ / "shots" / "s.png"), own);
            EXPECT_EQ(read_file(dir_ / "shots" / "other.png"), original);
        }
    }
    // Exporting into another folder touches no stimulus and succeeds.
    const auto apart = run_cli({"-q", "--export-images", "pictures", "shots"});
    EXPECT_EQ(apart.status, 0) << apart.err;
    // An earlier output at the path is no stimulus: it is replaced as usual.
    write_file(dir_ / "areas.csv", "earlier");
    // areas.csv is no stimulus, so the run may replace it; afterwards it starts with the CSV
    // header.
    const auto again = run_cli({"-q", "--csv", "areas.csv", "shots"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir_ / "areas.csv").rfind("file,path,", 0), 0u);
    // The stimuli are looked up in regular files only: a pipe would block.
    const test::FifoGuard pipe(dir_ / "pipe.aois");
    // The pipe given as an input ends as a skipped file (exit 1), and the guard shows nothing
    // opened it.
    const auto piped = run_cli({"-q", "--export-images", "pictures", "pipe.aois", "shots/s.aois"});
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_FALSE(pipe.opened()) << "nothing opened the pipe";
}

// A device made here like the system's null device takes every output at
// once, as a terminal would: nothing is put beside it and it stays a device.
TEST_F(CliTest, ACharacterDeviceIsWrittenIntoAndStaysADevice) {
    // Making a device needs a privilege the test environment may lack; without it the test is
    // skipped.
    if (!test::make_null_device(dir_ / "null")) GTEST_SKIP() << "making devices is not permitted here";
    write_mixed_corpus();
    const auto before = files_in(dir_.path());
    std::vector<std::string> arguments;
    // All six outputs name the same device. This is not refused the way naming one regular file
    // twice is.
    for (const char* option : {"--csv", "--tsv", "--summary-csv", "--json", "--xlsx", "--log"})
        arguments.insert(arguments.end(), {option, "null"});
    arguments.push_back("study");
    const auto run = run_cli(arguments);
    // Exit 1 comes from the two skipped files, not from the device.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(fs::status(dir_ / "null").type(), fs::file_type::character);
    // No temporary file was made beside the device.
    EXPECT_EQ(files_in(dir_.path()), before);
}

// /dev/stdout names whatever the shell opened, a file too: the rows go where
// the shell points, after what is there, and the file is never replaced.
TEST_F(CliTest, DevStdoutIntoAFileAppendsWhereTheShellPointsIt) {
    write_mixed_corpus();
    write_file(dir_ / "all.csv", "earlier\n");
    // The shell appends to all.csv: first the echo, then the program writing to /dev/stdout, which
    // is that same open file. Had the program truncated or replaced all.csv, "earlier" and the
    // echoed line would be gone.
    const std::string command = "cd '" + dir_.path().string() + "' && { echo from-script; '" +
                                QO_CLI_EXECUTABLE + "' -q --csv /dev/stdout study/p1; } >> all.csv";
    // std::system gives 0 only when the whole shell command, including the program, exits 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir_ / "all.csv"),
              "earlier\nfrom-script\n"
              "file,path,aoi_index,aoi_name,area_px,area_percent\n"
              "a.aois,study/p1/a.aois,1,AOI 1,100.0,1.0\n"
              "a.aois,study/p1/a.aois,2,AOI 2,400.0,4.0\n"
              "b.aois,study/p1/b.aois,1,AOI 1,900.0,9.0\n");
    for (const auto& name : files_in(dir_.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// A pipe's reader may come late: the run analyses meanwhile, then waits for
// it, saying so, and a reader that comes gets everything. An interrupt ends
// the wait; the outputs after it stay as they were.
TEST_F(CliTest, APipeWithoutAReaderIsWaitedForUntilOneComesOrTheRunIsInterrupted) {
    write_mixed_corpus();
    // A named pipe with no reader yet, used as the CSV output.
    ASSERT_EQ(::mkfifo((dir_ / "late").c_str(), 0600), 0);
    {
        // The program runs in the background while the test waits for its message on standard
        // error.
        test::RunningProgram program({"--csv", "late", "--json", "late.json", "study/p1"});
        ASSERT_TRUE(program.wait_for_error("waiting for a reader of late\n"));
        // The reader arrives only after the run says it is waiting, so the wait itself is
        // exercised.
        test::FifoReader reader(dir_ / "late", false);
        const auto run = program.finish();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(reader.finish(),
                  "file,path,aoi_index,aoi_name,area_px,area_percent\n"
                  "a.aois,study/p1/a.aois,1,AOI 1,100.0,1.0\n"
                  "a.aois,study/p1/a.aois,2,AOI 2,400.0,4.0\n"
                  "b.aois,study/p1/b.aois,1,AOI 1,900.0,9.0\n");
        // The other output is written as well once the pipe has been served.
        EXPECT_TRUE(fs::exists(dir_ / "late.json"));
    }
    // Earlier content in the JSON output, to show that an interrupted run leaves it alone.
    write_file(dir_ / "late.json", "earlier\n");
    test::RunningProgram program({"--csv", "late", "--json", "late.json", "study/p1"});
    ASSERT_TRUE(program.wait_for_error("waiting for a reader of late\n"));
    ::kill(program.pid(), SIGINT);
    // SIGINT is sent while the run waits for a reader that never comes.
    const auto run = program.finish();
    // 130 is 128 plus SIGINT's number 2, the shell's status for a program ended by that signal.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    // The JSON output keeps its earlier content, the pipe remains a pipe, and no temporary file is
    // left.
    EXPECT_EQ(read_file(dir_ / "late.json"), "earlier\n");
    EXPECT_EQ(fs::status(dir_ / "late").type(), fs::file_type::fifo);
    for (const auto& name : files_in(dir_.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(CliTest, InterruptedRunCommitsNothingAndLeavesNoTemporaryFile) {
    fs::create_directories(dir_ / "many");
    // 1100 files of thirty 3 px squares give far more than a megabyte of CSV rows.
    for (int i = 0; i < 1100; ++i)
        write_file(dir_ / "many" / ("f" + std::to_string(i) + ".aois"),
                   square_aois_document(std::vector<int>(30, 3)));
    write_file(dir_ / "out.xlsx", "earlier workbook");
    write_file(dir_ / "out.csv", "earlier csv\n");
    const auto before = files_in(dir_.path());

    // Standard output is a pipe nobody reads yet: once a megabyte of rows is
    // due the run stalls there, its temporary files in place.
    test::RunningProgram program({"--csv", "-", "--xlsx", "out.xlsx", "--summary-csv", "out.csv", "many"});
    const auto has_temporary = [&] {
        for (const auto& name : files_in(dir_.path()))
            if (name.ends_with(".tmp")) return true;
        return false;
    };
    // Standard output is read only when finish is called, so the CSV to "-" fills the pipe and the
    // run stalls. This loop polls every 10 ms, up to 2000 times (20 s at most), until a temporary
    // file appears.
    for (int waited = 0; waited < 2000 && !has_temporary(); ++waited) ::usleep(10000);
    ASSERT_TRUE(has_temporary());
    ::kill(program.pid(), SIGINT);
    // The interrupt arrived while the run was stalled with its temporary files in place.
    const auto run = program.finish();

    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted: no output written"), std::string::npos) << run.err;
    // The folder holds the same names as before: the temporary files were removed and no output
    // was added.
    EXPECT_EQ(files_in(dir_.path()), before) << "no temporary file is left";
    EXPECT_EQ(read_file(dir_ / "out.xlsx"), "earlier workbook");
    EXPECT_EQ(read_file(dir_ / "out.csv"), "earlier csv\n");
}

// The bar is drawn on a terminal and cleared for good before the closing line,
// which is the last thing there, with its line break.
TEST_F(CliTest, OnATerminalTheClosingLineComesLastAndWhole) {
    write_mixed_corpus();
    // The run's standard error goes to a terminal and is read back in run.out; line breaks come
    // back as \r\n.
    const auto run = test::run_cli_on_terminal({"--csv", "x.csv", "study"}, dir_.path());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(" files/s "), std::string::npos) << "the bar was drawn: " << run.out;
    // \033[K, three bytes, erases to the end of the line. The bar is drawn and wiped with it, so
    // the last such erase marks where the bar went away for good.
    const std::size_t last_clear = run.out.rfind("\033[K");
    ASSERT_NE(last_clear, std::string::npos) << run.out;
    // Everything after that last erase must be exactly the closing line, so nothing is printed
    // after it.
    const std::string after = run.out.substr(last_clear + 3);
    EXPECT_TRUE(std::regex_match(after, std::regex(R"(quorrel-ostrelle-batch: 2 of 4 files analysed, )"
                                                   R"(2 skipped \(\d+\.\d s\)\r\n)")))
        << "after the bar's last clearing: " << after;
    // A skipped file's line also starts with the erase, so it does not run into the bar.
    EXPECT_NE(
        run.out.find("\033[Kquorrel-ostrelle-batch: skipped: No valid AOIs in file: study/empty.aois\r\n"),
        std::string::npos)
        << "a problem line clears the bar first: " << run.out;

    // With --quiet only the two skip lines reach the terminal: no bar, no erase codes and no
    // closing line.
    const auto quiet = test::run_cli_on_terminal({"--quiet", "--csv", "x.csv", "study"}, dir_.path());
    EXPECT_EQ(quiet.out,
              "quorrel-ostrelle-batch: skipped: Invalid JSON in file: study/broken.aois\r\n"
              "quorrel-ostrelle-batch: skipped: No valid AOIs in file: study/empty.aois\r\n");
}

// A stored value that cannot be used is recorded as the value used instead,
// in the JSON and in the workbook, and named once in a WARNING line.
TEST_F(CliTest, SettingsAreRecordedAsUsedAndUnusableOnesAreNamedOnce) {
    write_mixed_corpus();
    // Unusable values of several kinds: text where a number is due, a number where a truth value
    // is due, an unknown colour mode, a font size of 0, a key the program has no use for, and a
    // group object with the key "A" twice.
    write_file(dir_ / "config.json", R"({"aoi_color_mode": "rainbow", "decimal_places": "three", )"
                                     R"("coverage_checks": 1, "label_font_size": 0, "extra": [1], )"
                                     R"("aoi_groups": {"A": ["AOI 1"], "A": ["AOI 2"]}})");
    const auto run =
        run_cli({"--json", "-", "--xlsx", "book.xlsx", "--log", "run.log", "-j", "3", "study/p1"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The warnings in their expected order. label_font_size gets no warning even though it is
    // recorded as 1, and the unknown key gets none.
    const std::vector<std::string> warnings{
        R"(Setting decimal_places: "three" is not usable, 1 used)",
        R"(Setting coverage_checks: 1 is not usable, false used)",
        R"(Setting aoi_color_mode: "rainbow" is not usable, "single" used)",
        R"(Setting aoi_groups: {"A": ["AOI 1"], "A": ["AOI 2"]} is not usable, {} used)",
    };
    std::string expected_err;
    for (const auto& warning : warnings) expected_err += "quorrel-ostrelle-batch: " + warning + "\n";
    // Everything on standard error before the closing line must be exactly these warnings, in this
    // order and each once, even though the run uses three workers.
    EXPECT_EQ(run.err.substr(0, run.err.find("quorrel-ostrelle-batch: 2 of 2")), expected_err);
    const std::string log = read_file(dir_ / "run.log");
    for (const auto& warning : warnings) {
        const std::size_t at = log.find(" - WARNING - " + warning + "\n");
        EXPECT_NE(at, std::string::npos) << warning << "\n" << log;
        // Searching past the first hit finds no second copy, so each warning is logged once.
        EXPECT_EQ(log.find(warning, at + warning.size()), std::string::npos) << "once: " << warning;
    }

    const json settings = json::parse(run.out)["settings"];
    // A duplicated group key throws out all groups, so the file entries carry no groups either.
    EXPECT_EQ(settings["aoi_groups"], json::object()) << "a group given twice: no groups at all";
    EXPECT_FALSE(json::parse(run.out)["files"][0].contains("groups"));
    EXPECT_EQ(settings["aoi_color_mode"], "single");
    EXPECT_EQ(settings["decimal_places"], 1);
    EXPECT_EQ(settings["coverage_checks"], false);
    EXPECT_EQ(settings["label_font_size"], 1) << "the size labels are drawn at";
    // A key the program does not know is kept in the settings exactly as stored.
    EXPECT_EQ(settings["extra"], json::array({1})) << "a key without a row as stored";
    std::map<std::string, json> custom;
    const json book = test::read_workbook(dir_ / "book.xlsx");
    // The workbook records the settings used as custom document properties, keyed by setting name.
    for (const auto& property : book["custom_properties"]) custom[property["name"]] = property["value"];
    EXPECT_EQ(custom["aoi_color_mode"], "single");
    EXPECT_EQ(custom["decimal_places"], 1);
    EXPECT_EQ(custom["coverage_checks"], false);
    EXPECT_EQ(custom["label_font_size"], 1);
}

// With SOURCE_DATE_EPOCH the workbook's one varying figure, its time, is fixed.
TEST_F(CliTest, SourceDateEpochMakesTwoRunsWriteTheSameWorkbook) {
    write_mixed_corpus();
    // The fixed time is set in the environment for the runs below.
    test::EnvironmentVariable epoch("SOURCE_DATE_EPOCH", "1234567890");
    const auto first = run_cli({"--xlsx", "first.xlsx", "study"});
    // The second run uses two workers; with the time fixed, both workbooks must be byte for byte
    // equal.
    const auto second = run_cli({"--xlsx", "second.xlsx", "-j", "2", "study"});
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(read_file(dir_ / "first.xlsx"), read_file(dir_ / "second.xlsx"));
    // 1234567890 seconds after 1970 is 2009-02-13T23:31:30 UTC, the time recorded.
    EXPECT_EQ(test::read_workbook(dir_ / "first.xlsx")["properties"]["created"], "2009-02-13T23:31:30");

    // The recorded time is 1970-01-01T00:00:01, one second later than the epoch, because 0 itself
    // would have given the current time.
    epoch.set("0");  // the epoch itself, which the workbook library takes for "now"
    const auto zero = run_cli({"--xlsx", "zero.xlsx", "study"});
    EXPECT_EQ(zero.status, 1) << zero.err;
    EXPECT_EQ(test::read_workbook(dir_ / "zero.xlsx")["properties"]["created"], "1970-01-01T00:00:01");

    // A fraction of a second is refused with a warning and the current time is used, so the date
    // differs from the fixed one.
    epoch.set("1234567890.5");
    const auto odd = run_cli({"--xlsx", "odd.xlsx", "study"});
    EXPECT_EQ(odd.status, 1) << odd.err;
    EXPECT_NE(odd.err.find("quorrel-ostrelle-batch: SOURCE_DATE_EPOCH: \"1234567890.5\" is not whole seconds "
                           "since 1970 (up to the year 9999), the current time used\n"),
              std::string::npos)
        << odd.err;
    EXPECT_NE(test::read_workbook(dir_ / "odd.xlsx")["properties"]["created"], "2009-02-13T23:31:30");
}

// --- inputs -------------------------------------------------------------------

TEST_F(CliTest, InputsKeepArgumentOrderFoldersSortedListsAndStandardInputEachFileOnce) {
    fs::create_directories(dir_ / "d" / "sub");
    write_file(dir_ / "d" / "b.aois", square_aois_document({2}));
    write_file(dir_ / "d" / "a.aois", square_aois_document({1}));
    write_file(dir_ / "d" / "sub" / "c.aois", square_aois_document({3}));
    write_file(dir_ / "d" / "ignored.json", square_aois_document({9}));
    write_file(dir_ / "z.aois", square_aois_document({4}));
    write_file(dir_ / "y.aois", square_aois_document({5}));
    // A symbolic link to z.aois: the same file under another name.
    fs::create_symlink(dir_ / "z.aois", dir_ / "link.aois");
    // The list has a CRLF line, an empty line and an LF line.
    write_file(dir_ / "files.list", "y.aois\r\n\nd/a.aois\n");

    // Inputs in order: z.aois; folder d, sorted, giving a, b and sub/c but not ignored.json; the
    // list, adding y.aois and d/a.aois again; standard input, adding y.aois and ./d/../z.aois
    // again; then ./z.aois and the link. Only z, a, b, c and y remain.
    const auto run =
        run_cli({"--summary-csv", "-", "z.aois", "d", "@files.list", "-", "./z.aois", "link.aois"},
                "y.aois\n./d/../z.aois\n");
    // Each file's single square of side n on 100 x 100 covers n²/100 percent, shown at one
    // decimal. For example, z.aois with side 4 covers 0.16 %, written as 0.2.
    EXPECT_EQ(run.status, 0) << run.err;
    // The CR of a CRLF list and empty lines are dropped; a file reached again
    // by any spelling keeps its first place.
    EXPECT_EQ(run.out,
              "file,path,total_coverage_percent\n"
              "z.aois,z.aois,0.2\n"
              "a.aois,d/a.aois,0.0\n"
              "b.aois,d/b.aois,0.0\n"
              "c.aois,d/sub/c.aois,0.1\n"
              "y.aois,y.aois,0.2\n");
}

TEST_F(CliTest, ManyFilesOnManyWorkersGiveTheSameBytesAsOneWorker) {
    fs::create_directories(dir_ / "many");
    for (int i = 0; i < 300; ++i) {
        // Sizes differ so workers finish out of order.
        std::vector<int> sides(static_cast<std::size_t>(1 + (i * 7) % 40), 1 + i % 97);
        write_file(dir_ / "many" / ("f" + std::to_string(i) + ".aois"), square_aois_document(sides));
    }
    // A broken file in the middle of the list, so its place among the rows is also compared across
    // worker counts.
    write_file(dir_ / "many" / "f150.aois", "broken");
    const auto one = run_cli({"-j", "1", "--csv", "one.csv", "--json", "one.json", "many"});
    const auto four = run_cli({"-j", "4", "--csv", "four.csv", "--json", "four.json", "many"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(four.status, 1);
    // With four workers finishing out of order, the output bytes must still match those of one
    // worker.
    EXPECT_EQ(read_file(dir_ / "one.csv"), read_file(dir_ / "four.csv"));
    EXPECT_EQ(read_file(dir_ / "one.json"), read_file(dir_ / "four.json"));
}

// --- outputs read back ------------------------------------------------------------

TEST_F(CliTest, CsvTsvAndSummaryReadBackByPythonEqualTheWorkbookCells) {
    // AOI names of every JSON kind: texts with a comma, quotes, line breaks, a tab and non-ASCII
    // letters, then a whole number, a fraction, a truth value, null and an array.
    json names = json::array({"comma, here", "quote \"q\"", "line\nbreak\r\nend", "tab\there", "ünï ✓", 42,
                              2.5, true, nullptr, json::array({1, 2})});
    json aois = json::array();
    int n = 0;
    for (const auto& name : names) {
        ++n;
        // A triangle whose first corner moves 0.1 px per AOI, so each row has its own area.
        aois.push_back(
            {{"Name", name},
             {"KeyFrames",
              {{{"Vertices",
                 {{{"X", 0.1 * n}, {"Y", 0}}, {{"X", 7.3}, {"Y", 0.7}}, {{"X", 1.3}, {"Y", 9.9}}}}}}}});
    }
    // A medium of 123 x 45.6 px gives shares with long decimals.
    write_file(dir_ / "names.aois",
               json{{"Aois", aois}, {"Media", {{"Width", 123}, {"Height", 45.6}}}}.dump());
    // A zero-width medium: infinite and undefined percentages flow on unchanged.
    write_file(
        dir_ / "zero.aois",
        R"({"Aois": [{"Name": "square", "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, {"X": 2, "Y": 0}, {"X": 2, "Y": 2}]}]},
                            {"Name": "flat", "KeyFrames": [{"Vertices": []}]}], "Media": {"Width": 0, "Height": 10}})");
    // The AOI lacks key frames. The run names the file on standard error yet still exits 0.
    write_file(dir_ / "allbad.aois", R"({"Aois": [{"Name": "x"}], "Media": {"Width": 10, "Height": 10}})");
    write_file(dir_ / "config.json", R"({"decimal_places": 14})");

    // The run is made twice, the second time with coverage checks, which add two columns.
    for (const bool coverage : {false, true}) {
        SCOPED_TRACE(coverage ? "coverage checks" : "plain");
        std::vector<std::string> arguments{"--csv",         "rows.csv",    "--tsv",  "rows.tsv",
                                           "--summary-csv", "summary.csv", "--xlsx", "book.xlsx"};
        if (coverage) arguments.push_back("--coverage-checks");
        for (const char* file : {"names.aois", "zero.aois", "allbad.aois"}) arguments.push_back(file);
        const auto run = run_cli(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Invalid AOI structure in file: allbad.aois"), std::string::npos) << run.err;

        const json book = test::read_workbook(dir_ / "book.xlsx");
        // The data rows of every sheet except Summary, in sheet order and without headers, to
        // compare with the CSV rows.
        json sheet_rows = json::array();
        for (const auto& sheet : book["sheets"]) {
            if (sheet["name"] == "Summary") continue;
            for (std::size_t r = 1; r < sheet["rows"].size(); ++r) sheet_rows.push_back(sheet["rows"][r]);
        }
        const json csv = read_csv(dir_ / "rows.csv");
        EXPECT_EQ(read_csv(dir_ / "rows.tsv", true), csv);
        // One CSV header plus one CSV row for each sheet row.
        ASSERT_EQ(csv.size(), sheet_rows.size() + 1);
        json header = json::parse(R"(["file","path","aoi_index","aoi_name","area_px","area_percent"])");
        if (coverage) header.insert(header.end(), {"region_area_px", "geometry"});
        EXPECT_EQ(csv[0], header);
        for (std::size_t i = 0; i < sheet_rows.size(); ++i) {
            const json& line = csv[i + 1];
            const json& cells = sheet_rows[i];
            SCOPED_TRACE(line.dump());
            ASSERT_EQ(line.size(), coverage ? 8u : 6u);
            // The file name column is shared. The CSV's path and aoi_index have no sheet column,
            // so CSV field c + 2 goes with cell c: with six columns c runs from 1 to 3 (aoi_name,
            // area_px, area_percent against B to D); with coverage checks it runs up to 5.
            EXPECT_EQ(line[0], cells[0]);
            // The sheet's columns B to D, then E and F with coverage checks.
            for (std::size_t c = 1; c + 2 < line.size(); ++c) expect_same_value(line[c + 2], cells[c]);
        }
        // The third name keeps its CRLF exactly when read back by Python's csv.
        EXPECT_EQ(csv[3][3], "line\nbreak\r\nend");
        // The ninth AOI, named null in JSON, is written as the text null.
        EXPECT_EQ(csv[9][3], "null");

        const json summary = read_csv(dir_ / "summary.csv");
        // The Summary sheet is the last sheet.
        const json& summary_sheet = book["sheets"].back();
        ASSERT_EQ(summary.size(), summary_sheet["rows"].size());
        EXPECT_EQ(summary[0].size(), coverage ? 6u : 3u);
        for (std::size_t r = 1; r < summary.size(); ++r) {
            const json& cells = summary_sheet["rows"][r];
            EXPECT_EQ(summary[r][0], cells[0]);
            // The summary CSV has a path column the sheet lacks, so field c goes with cell c − 1.
            for (std::size_t c = 2; c < summary[r].size(); ++c)
                expect_same_value(summary[r][c], cells[c - 1]);
        }
        // Row 3 is allbad.aois, the third input.
        EXPECT_EQ(summary[3][2], "0") << "a file without usable AOIs totals the integer 0";
    }
}

// The accuracy check from the settings: every output gives the gap and the
// notes per AOI and the count per file, and the run names each file with
// flagged AOIs; an accuracy that cannot be used or checked says so.
TEST_F(CliTest, AccuracyCheckReachesEveryOutputAndSaysWhatItCannotCheck) {
    // Builds a one-frame rectangle AOI in JSON from its corners, writing each coordinate as
    // number_text gives it.
    const auto aoi = [](const std::string& name, double x0, double y0, double x1, double y1) {
        return R"({"Name": ")" + name + R"(", "KeyFrames": [{"Vertices": [{"X": )" + number_text(x0) +
               R"(, "Y": )" + number_text(y0) + R"(}, {"X": )" + number_text(x1) + R"(, "Y": )" +
               number_text(y0) + R"(}, {"X": )" + number_text(x1) + R"(, "Y": )" + number_text(y1) +
               R"(}, {"X": )" + number_text(x0) + R"(, "Y": )" + number_text(y1) + "}]}]}";
    };
    const std::string media = R"("Media": {"Width": 1920, "Height": 1080}})";
    // Face ends at x 940 and Hand starts at 980, 40 px apart, and both are 80 px wide. Logo starts
    // at x −10, past the screen's left edge. Sign is large and far from the others.
    write_file(dir_ / "stim_01.aois", "{\"Aois\": [" + aoi("Face", 860, 440, 940, 540) + ", " +
                                          aoi("Hand", 980, 540, 1060, 640) + ", " +
                                          aoi("Logo", -10, 0, 100, 300) + ", " +
                                          aoi("Sign", 1500, 800, 1800, 1000) + "], " + media);
    write_file(dir_ / "lone.aois", "{\"Aois\": [" + aoi("Sign", 1500, 800, 1800, 1000) + "], " + media);
    // 531 mm over 1920 px and 298.6875 mm over 1080 px both give 0.2765625 mm per pixel, so the
    // pixels are square.
    const std::string geometry = R"("screen_width_px": 1920, "screen_height_px": 1080, )"
                                 R"("screen_width_mm": 531, "screen_height_mm": 298.6875, )"
                                 R"("viewing_distance_mm": 600)";
    // The accuracy is 1.1°, so twice the accuracy is 2.2°. An 80 px AOI is 22.125 mm across, about
    // 2.11° at 600 mm, which is narrower.
    write_file(dir_ / "config.json",
               "{\"decimal_places\": 3, " + geometry + ", \"tracker_accuracy_deg\": 1.1}");
    const auto run = run_cli({"--csv", "rows.csv", "--summary-csv", "summary.csv", "--json", "report.json",
                              "--xlsx", "book.xlsx", "stim_01.aois", "lone.aois"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Face, Hand and Logo are flagged in stim_01.aois; Sign, alone in lone.aois, is not.
    EXPECT_NE(run.err.find("quorrel-ostrelle-batch: 3 AOIs in stim_01.aois are smaller or closer than the "
                           "tracker's accuracy allows\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("lone.aois are"), std::string::npos);

    // Face and Hand: 40 px apart across the centre, 2·atan(20·0.2765625/600) at the eye.
    const std::string gap = "1.056";
    const std::string narrow = "narrower than 2× accuracy";
    const json csv = read_csv(dir_ / "rows.csv");
    EXPECT_EQ(csv[0], json::parse(R"(["file","path","aoi_index","aoi_name","area_px","area_percent",
        "width_deg","height_deg","solid_angle_deg2","gap_deg","accuracy_check"])"));
    // csv[1] is Face: column 9 holds the gap and column 10 the note, with the narrowness first and
    // the neighbour after.
    EXPECT_EQ(csv[1][9], gap);
    EXPECT_EQ(csv[1][10], narrow + "; within accuracy of Hand");
    EXPECT_EQ(csv[2][10], narrow + "; within accuracy of Face");
    // Logo's note mentions only that it is partly off the screen.
    EXPECT_EQ(csv[3][10], "partly off the screen");
    EXPECT_EQ(csv[4][10], "");
    EXPECT_EQ(csv[5][9], "") << "a file's only AOI has no gap";
    const json summary = read_csv(dir_ / "summary.csv");
    EXPECT_EQ(summary[0], json::parse(R"(["file","path","total_coverage_percent","stimulus_width_deg",
        "stimulus_height_deg","aois_flagged"])"));
    // aois_flagged is 3 for stim_01.aois and 0 for lone.aois.
    EXPECT_EQ(summary[1][5], "3");
    EXPECT_EQ(summary[2][5], "0");

    const json book = test::read_workbook(dir_ / "book.xlsx");
    const json& sheet = book["sheets"][0]["rows"];
    EXPECT_EQ(sheet[0], json::parse(R"j(["File Name","AOI Name","Surface Area (px)","Area (%)",
        "Width (°)","Height (°)","Solid Angle (deg²)","Gap (°)","Accuracy Check"])j"));
    // The workbook holds the gap as a number, not as text.
    EXPECT_EQ(sheet[1][7], std::stod(gap));
    EXPECT_EQ(sheet[1][8], narrow + "; within accuracy of Hand");
    EXPECT_EQ(sheet[4][8], nullptr) << "an empty note is an empty cell";
    const json& totals = book["sheets"].back()["rows"];
    EXPECT_EQ(totals[0], json::parse(R"j(["Image","Total AOI Coverage (%)","Stimulus Width (°)",
        "Stimulus Height (°)","AOIs Flagged"])j"));
    EXPECT_EQ(totals[1][4], 3);
    EXPECT_EQ(totals[2][4], 0);

    const json report = json::parse(read_file(dir_ / "report.json"));
    EXPECT_EQ(report["files"][0]["rows"][0]["gap_deg"], std::stod(gap));
    EXPECT_EQ(report["files"][0]["rows"][2]["accuracy_check"], "partly off the screen");
    EXPECT_EQ(report["files"][0]["totals"]["aois_flagged"], 3);
    EXPECT_EQ(report["files"][1]["rows"][0]["gap_deg"], nullptr);
    EXPECT_EQ(report["settings"]["tracker_accuracy_deg"], 1.1);

    // Not usable, or nothing to check against: no columns, and one line that says why.
    const struct {
        std::string config;
        std::string warning;
    } cases[] = {
        {"{" + geometry + ", \"tracker_accuracy_deg\": -1}",
         "Setting tracker_accuracy_deg: -1 is not usable, 0.0 used"},
        {"{" + geometry + ", \"tracker_accuracy_deg\": \"NaN\"}",
         "Setting tracker_accuracy_deg: \"NaN\" is not usable, 0.0 used"},
        {R"({"tracker_accuracy_deg": 0.5})",
         "Tracker accuracy set but the viewing geometry is not; AOIs not checked against the accuracy"},
    };
    // Two values the setting cannot take, and an accuracy without any viewing geometry. Each run
    // warns once and adds no accuracy columns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        write_file(dir_ / "config.json", c.config);
        const auto refused = run_cli({"--csv", "rows.csv", "stim_01.aois"});
        EXPECT_EQ(refused.status, 0) << refused.err;
        EXPECT_NE(refused.err.find("quorrel-ostrelle-batch: " + c.warning + "\n"), std::string::npos)
            << refused.err;
        // With the geometry, the header still ends with the solid angle; without it, the header
        // ends with area_percent.
        EXPECT_EQ(read_csv(dir_ / "rows.csv")[0].back(),
                  c.config.find("screen") != std::string::npos ? "solid_angle_deg2" : "area_percent");
    }
}

// Sizes in degrees from the options: every output gives the exact figures,
// rounded; a setting that is not usable leaves them out with one warning.
TEST_F(CliTest, ViewingGeometryAddsSizesInDegreesToEveryOutputAndAnUnusableSettingLeavesThemOut) {
    // Squares of 10 and 2000 px on a 100 x 100 stimulus; the larger one reaches far past the
    // stimulus.
    write_file(dir_ / "a.aois", square_aois_document({10, 2000}));
    // Wider than tall, at the stimulus's top left corner: each axis has its own figure.
    write_file(dir_ / "wide.aois",
               R"({"Aois": [{"Name": "Wide", "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, )"
               R"({"X": 40, "Y": 0}, {"X": 40, "Y": 10}, {"X": 0, "Y": 10}]}]}], )"
               R"("Media": {"Width": 100, "Height": 100}})");
    // The config gives 531 mm as the screen width, which --screen-mm replaces.
    write_file(dir_ / "config.json", R"({"decimal_places": 9, "screen_width_mm": 531})");
    const auto run = run_cli({"--csv", "rows.csv", "--summary-csv", "summary.csv", "--json", "report.json",
                              "--xlsx", "book.xlsx", "--screen-px", "1920x1080", "--screen-mm", "600x337.5",
                              "--distance-mm", "650", "--placement", "fit", "a.aois", "wide.aois"});
    ASSERT_EQ(run.status, 0) << run.err;

    // The expected figures come from the same library functions the run uses, given the same
    // geometry.
    const ViewingGeometry geometry{1920, 1080, 600, 337.5, 650, StimulusPlacement::fit};
    const ScreenMapping mapping = screen_mapping(geometry, 100, 100);
    const auto square = [&mapping](double side) {
        const std::vector<Vertex> vertices{{0, 0}, {side, 0}, {side, side}, {0, side}};
        return polygon_visual_angle(vertices, mapping);
    };
    // Rounded to nine places, matching the run's decimal_places.
    const auto rounded = [](double value) { return round_to_places(value, 9); };
    const VisualAngle small = square(10), large = square(2000), stimulus = stimulus_visual_angle(mapping);
    ASSERT_GT(large.solid_angle_deg2, 1000.0) << "far beyond the stimulus, still a figure";

    const json csv = read_csv(dir_ / "rows.csv");
    EXPECT_EQ(csv[0], json::parse(R"(["file","path","aoi_index","aoi_name","area_px","area_percent",
                                       "width_deg","height_deg","solid_angle_deg2"])"));
    const json book = test::read_workbook(dir_ / "book.xlsx");
    const json& sheet = book["sheets"][0]["rows"];
    EXPECT_EQ(sheet[0], json::parse(R"j(["File Name","AOI Name","Surface Area (px)","Area (%)",
                                         "Width (°)","Height (°)","Solid Angle (deg²)"])j"));
    const json report = json::parse(read_file(dir_ / "report.json"));
    const json& rows = report["files"][0]["rows"];
    std::size_t row = 0;
    for (const VisualAngle& angle : {small, large}) {
        ++row;
        const std::vector<double> expected{rounded(angle.width_deg), rounded(angle.height_deg),
                                           rounded(angle.solid_angle_deg2)};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(row) + ", figure " + std::to_string(i));
            // The degree columns are 6 to 8 in the CSV and 4 to 6 on the sheet; all must equal the
            // rounded figures exactly.
            EXPECT_EQ(std::stod(csv[row][6 + i].get<std::string>()), expected[i]);
            EXPECT_EQ(sheet[row][4 + i].get<double>(), expected[i]);
        }
        EXPECT_EQ(rows[row - 1]["width_deg"], expected[0]);
        EXPECT_EQ(rows[row - 1]["height_deg"], expected[1]);
        EXPECT_EQ(rows[row - 1]["solid_angle_deg2"], expected[2]);
    }
    // Worked out by hand: the 40 x 10 px AOI scaled by 10.8 from the screen's left
    // and top edges, atan(168.75/650) - atan(33.75/650) wide and
    // atan(168.75/650) - atan(135/650) high.
    EXPECT_EQ(csv[3][3], "Wide");
    // Fit scales the 100 px stimulus to 1080 px, placed 420 px from the left. The AOI then spans
    // 420 to 852 px, which is 540 to 108 px left of centre, or 168.75 to 33.75 mm at 0.3125 mm per
    // pixel.
    EXPECT_EQ(csv[3][6], "11.581268822");
    EXPECT_EQ(csv[3][7], "2.820488634");
    // sheets[1] is the sheet for wide.aois, and report file 1 is its entry.
    EXPECT_EQ(book["sheets"][1]["rows"][1][4], 11.581268822);
    EXPECT_EQ(book["sheets"][1]["rows"][1][5], 2.820488634);
    EXPECT_EQ(report["files"][1]["rows"][0]["width_deg"], 11.581268822);
    EXPECT_EQ(report["files"][1]["rows"][0]["height_deg"], 2.820488634);
    const json summary = read_csv(dir_ / "summary.csv");
    EXPECT_EQ(summary[0], json::parse(R"(["file","path","total_coverage_percent","stimulus_width_deg",
                                           "stimulus_height_deg"])"));
    EXPECT_EQ(std::stod(summary[1][3].get<std::string>()), rounded(stimulus.width_deg));
    EXPECT_EQ(std::stod(summary[1][4].get<std::string>()), rounded(stimulus.height_deg));
    EXPECT_EQ(
        book["sheets"].back()["rows"][0],
        json::parse(R"j(["Image","Total AOI Coverage (%)","Stimulus Width (°)","Stimulus Height (°)"])j"));
    EXPECT_EQ(book["sheets"].back()["rows"][1][2], rounded(stimulus.width_deg));
    // The JSON gives the stimulus its own object, separate from the totals.
    EXPECT_EQ(report["files"][0]["stimulus"], (json{{"width_deg", rounded(stimulus.width_deg)},
                                                    {"height_deg", rounded(stimulus.height_deg)}}));
    EXPECT_EQ(report["files"][0]["totals"].size(), 1u) << "the stimulus is no total";
    const json& settings = report["settings"];
    EXPECT_EQ(settings["screen_width_px"], 1920);
    EXPECT_EQ(settings["screen_height_px"], 1080);
    EXPECT_EQ(settings["screen_width_mm"], 600.0) << "the option over config.json";
    EXPECT_EQ(settings["screen_height_mm"], 337.5);
    EXPECT_EQ(settings["viewing_distance_mm"], 650.0);
    EXPECT_EQ(settings["stimulus_placement"], "fit");

    // A stimulus wider than tall, centred at its own size: 50 x 28.125 mm on the
    // screen, 2·atan(25/650) wide and 2·atan(14.0625/650) high.
    write_file(dir_ / "stimulus.aois",
               R"({"Aois": [{"Name": "A", "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, )"
               R"({"X": 12, "Y": 0}, {"X": 12, "Y": 12}, {"X": 0, "Y": 12}]}]}], )"
               R"("Media": {"Width": 160, "Height": 90}})");
    // Without --placement the stimulus stays at its own size in the centre. Its 12 x 12 AOI is 144
    // of 14400 px, so the coverage is 1.0 %.
    const auto centred = run_cli({"--summary-csv", "summary.csv", "--json", "report.json", "--xlsx",
                                  "book.xlsx", "--screen-px", "1920x1080", "--screen-mm", "600x337.5",
                                  "--distance-mm", "650", "stimulus.aois"});
    ASSERT_EQ(centred.status, 0) << centred.err;
    // 160 and 90 px are 50 and 28.125 mm at 0.3125 mm per pixel. That gives 2·atan(25/650) =
    // 4.405° wide and 2·atan(14.0625/650) = 2.479° high.
    EXPECT_EQ(read_csv(dir_ / "summary.csv")[1], json::parse(R"(["stimulus.aois","stimulus.aois","1.0",
                                                                  "4.405196324","2.478757621"])"));
    EXPECT_EQ(test::read_workbook(dir_ / "book.xlsx")["sheets"].back()["rows"][1],
              json::parse(R"(["stimulus.aois", 1.0, 4.405196324, 2.478757621])"));
    EXPECT_EQ(json::parse(read_file(dir_ / "report.json"))["files"][0]["stimulus"],
              json::parse(R"({"width_deg": 4.405196324, "height_deg": 2.478757621})"));

    // Stored but not usable: no sizes in degrees, and the run says which key.
    write_file(dir_ / "config.json", R"({"screen_width_px": 1920, "screen_height_px": 1080, )"
                                     R"("screen_width_mm": 531, "screen_height_mm": 299, )"
                                     R"("viewing_distance_mm": -600})");
    // A negative distance is unusable; it is replaced by 0.0, and the geometry is then incomplete.
    const auto unusable =
        run_cli({"--csv", "rows.csv", "--json", "report.json", "--xlsx", "book.xlsx", "a.aois"});
    EXPECT_EQ(unusable.status, 0) << unusable.err;
    // Exactly two lines precede the closing line: the setting's warning, then the incomplete
    // geometry.
    EXPECT_EQ(unusable.err.substr(0, unusable.err.find("quorrel-ostrelle-batch: 1 of 1")),
              "quorrel-ostrelle-batch: Setting viewing_distance_mm: -600 is not usable, 0.0 used\n"
              "quorrel-ostrelle-batch: Viewing geometry incomplete: viewing_distance_mm not usable; sizes in "
              "degrees left out\n");
    // The 2000 px square gives 4000000 px, 40000 % of the stimulus, and no degree columns appear.
    EXPECT_EQ(read_file(dir_ / "rows.csv"),
              "file,path,aoi_index,aoi_name,area_px,area_percent\n"
              "a.aois,a.aois,1,AOI 1,100.0,1.0\n"
              "a.aois,a.aois,2,AOI 2,4000000.0,40000.0\n");
    EXPECT_FALSE(json::parse(read_file(dir_ / "report.json"))["files"][0].contains("stimulus"));
    // Four sheet columns: file, AOI, area and share.
    EXPECT_EQ(test::read_workbook(dir_ / "book.xlsx")["sheets"][0]["rows"][0].size(), 4u);

    // Set in part in config.json: one line naming what is missing, and no sizes.
    write_file(dir_ / "config.json", R"({"screen_width_px": 1920, "viewing_distance_mm": 600, )"
                                     R"("screen_height_mm": "299"})");
    // Only part of the geometry is set, and screen_height_mm is given as text.
    const auto partial = run_cli({"--csv", "rows.csv", "--log", "run.log", "a.aois", "wide.aois"});
    EXPECT_EQ(partial.status, 0) << partial.err;
    const std::string gaps =
        "Viewing geometry incomplete: screen_height_px, screen_width_mm not set; "
        "screen_height_mm not usable; sizes in degrees left out";
    EXPECT_EQ(partial.err.substr(0, partial.err.find("quorrel-ostrelle-batch: 2 of 2")),
              "quorrel-ostrelle-batch: Setting screen_height_mm: \"299\" is not usable, 0.0 used\n"
              "quorrel-ostrelle-batch: " +
                  gaps + "\n");
    const std::string log = read_file(dir_ / "run.log");
    const std::size_t at = log.find(" - WARNING - " + gaps + "\n");
    EXPECT_NE(at, std::string::npos) << log;
    // The warning appears once in the log, although two files were analysed.
    EXPECT_EQ(log.find(gaps, at + gaps.size()), std::string::npos) << "once per batch";
    EXPECT_EQ(read_csv(dir_ / "rows.csv")[0].size(), 6u) << "no sizes in degrees";
}

// Every column an output can have, by the name each output gives it, written
// out here rather than taken from the table that writes them.
TEST_F(CliTest, EachOutputNamesItsColumnsAsDocumented) {
    write_file(dir_ / "a.aois", square_aois_document({10, 20}));
    // A group of every AOI, so the group columns appear.
    write_file(dir_ / "config.json", R"({"aoi_groups": {"All": ["*"]}})");
    // Every output, plus every option that adds columns.
    const auto run = run_cli({"--csv",
                              "rows.csv",
                              "--tsv",
                              "rows.tsv",
                              "--summary-csv",
                              "summary.csv",
                              "--groups-csv",
                              "groups.csv",
                              "--json",
                              "all.json",
                              "--xlsx",
                              "book.xlsx",
                              "--coverage-checks",
                              "--screen-px",
                              "1920x1080",
                              "--screen-mm",
                              "600x337.5",
                              "--distance-mm",
                              "650",
                              "a.aois"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto first_line = [this](const char* file) {
        const std::string text = read_file(dir_ / file);
        return text.substr(0, text.find('\n'));
    };
    const json book = read_workbook(dir_ / "book.xlsx");
    const auto sheet_header = [&book](const char* sheet) {
        for (const auto& s : book["sheets"])
            if (s["name"] == sheet) return s["rows"][0];
        return json();
    };
    // ordered_json keeps keys in the order they were written, which json's sorted keys would lose.
    const auto document = nlohmann::ordered_json::parse(read_file(dir_ / "all.json"));
    // Joins an object's keys with commas, in their order.
    const auto keys = [](const nlohmann::ordered_json& object) {
        std::string names;
        for (const auto& [key, value] : object.items()) names += (names.empty() ? "" : ",") + key;
        return names;
    };
    const nlohmann::ordered_json& file = document["files"][0];
    // Each case pairs the header an output actually gave with the header written out here. The
    // file sheet is named a, after a.aois.
    const struct {
        std::string output;
        json got;
        json expected;
    } cases[] = {
        {"file sheet",
         sheet_header("a"),
         {"File Name", "AOI Name", "Surface Area (px)", "Area (%)", "Region Area (px)", "Geometry",
          "Width (°)", "Height (°)", "Solid Angle (deg²)"}},
        {"Summary sheet",
         sheet_header("Summary"),
         {"Image", "Total AOI Coverage (%)", "Union Coverage (%)", "Overlap (%)", "Outside Image (%)",
          "Stimulus Width (°)", "Stimulus Height (°)"}},
        {"AOI Groups sheet",
         sheet_header("AOI Groups"),
         {"File Name", "Group", "Members", "Sum Area (%)", "Union Coverage (%)", "Overlap (%)"}},
        {"CSV", first_line("rows.csv"),
         "file,path,aoi_index,aoi_name,area_px,area_percent,region_area_px,geometry,width_deg,height_deg,"
         "solid_angle_deg2"},
        {"TSV", first_line("rows.tsv"),
         "file\tpath\taoi_index\taoi_name\tarea_px\tarea_percent\tregion_area_px\tgeometry\twidth_deg\t"
         "height_deg\tsolid_angle_deg2"},
        {"summary CSV", first_line("summary.csv"),
         "file,path,total_coverage_percent,union_coverage_percent,overlap_percent,outside_image_percent,"
         "stimulus_width_deg,stimulus_height_deg"},
        {"groups CSV", first_line("groups.csv"),
         "file,path,group,members,sum_area_percent,union_coverage_percent,overlap_percent"},
        {"JSON file", keys(file), "file,path,sha256,media,stimulus,rows,totals,groups"},
        {"JSON rows", keys(file["rows"][0]),
         "aoi_index,aoi_name,area_px,area_percent,region_area_px,geometry,width_deg,height_deg,solid_angle_"
         "deg2"},
        {"JSON totals", keys(file["totals"]),
         "total_coverage_percent,union_coverage_percent,overlap_percent,outside_image_percent"},
        {"JSON stimulus", keys(file["stimulus"]), "width_deg,height_deg"},
        {"JSON groups", keys(file["groups"][0]),
         "group,members,sum_area_percent,union_coverage_percent,overlap_percent"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.output;
}

// A geometry flag asks for sizes in degrees: the geometry, with config.json,
// must then be whole, or the run would end well without them.
TEST_F(CliTest, AGeometryFlagWithTheGeometryIncompleteIsAUsageError) {
    write_file(dir_ / "a.aois", square_aois_document({10}));
    // The pixel width plus a distance given as text, which is not usable.
    write_file(dir_ / "half.json", R"({"screen_width_px": 1920, "viewing_distance_mm": "600"})");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--distance-mm", "600"},
         "viewing geometry incomplete: screen_width_px, screen_height_px, screen_width_mm, screen_height_mm "
         "not set (sizes in degrees need --screen-px, --screen-mm and --distance-mm, or their settings in "
         "config.json)"},
        {{"--placement", "fit"},
         "viewing geometry incomplete: screen_width_px, screen_height_px, screen_width_mm, screen_height_mm, "
         "viewing_distance_mm not set"},
        {{"--config", "half.json", "--screen-mm", "531x299"},
         "viewing geometry incomplete: screen_height_px not set; viewing_distance_mm not usable"},
    };
    const auto before = files_in(dir_.path());
    for (const auto& c : cases) {
        // --csv and --xlsx ask for output; the case's flags follow, then the input.
        std::vector<std::string> arguments{"--csv", "x.csv", "--xlsx", "x.xlsx"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back("a.aois");
        const auto run = run_cli(arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        // The message must start standard error.
        EXPECT_EQ(run.err.rfind("quorrel-ostrelle-batch: " + c.message, 0), 0u) << run.err;
    }
    EXPECT_EQ(files_in(dir_.path()), before) << "nothing written";
    // Whole once the flags and config.json are combined.
    EXPECT_EQ(run_cli({"--csv", "x.csv", "--config", "half.json", "--screen-mm", "531x299", "--screen-px",
                       "1920x1080", "--distance-mm", "600", "a.aois"})
                  .status,
              0);
}

TEST_F(CliTest, PathsWithLineBreaksAndBytesThatAreNotUtf8SurviveCsvAndJson) {
    // A name with a line break, two bytes that are not UTF-8, a comma and quotes.
    const std::string odd = "we\nird \xff\xfe, \"x\".aois";
    fs::create_directories(dir_ / "d");
    write_file(dir_ / "d" / odd, square_aois_document({10}));
    // A name with a line break and content that is not JSON, so the run reports it.
    write_file(dir_ / "d" / "bad\nname.aois", "{");
    const auto run = run_cli({"--csv", "rows.csv", "--json", "all.json", "d"});
    ASSERT_EQ(run.status, 1) << run.err;
    // Standard error keeps one report a line, escaped as the log escapes.
    EXPECT_NE(run.err.find("quorrel-ostrelle-batch: skipped: Invalid JSON in file: d/bad\\nname.aois\n"),
              std::string::npos)
        << run.err;

    // Quoted in CSV, bytes kept as they are.
    EXPECT_NE(read_file(dir_ / "rows.csv")
                  .find("\"we\nird \xff\xfe, \"\"x\"\".aois\",\"d/we\nird \xff\xfe, \"\"x\"\".aois\""),
              std::string::npos);
    // In the CSV the field is quoted, its quotes are doubled, and the line break and both bytes
    // are kept as they are. Python reads it with surrogateescape, which turns each undecodable
    // byte into a lone surrogate; os.fsencode turns those back into bytes, printed as hex.
    const std::string csv_bytes = python(
        "import csv, os, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape')))\n"
        "print(os.fsencode(rows[1][1]).hex())\n",
        dir_ / "rows.csv");
    // Escaped in JSON, and read back to the same bytes.
    EXPECT_NE(read_file(dir_ / "all.json").find(R"("path": "d/we\nird \udcff\udcfe, \"x\".aois")"),
              std::string::npos);
    const std::string json_bytes = python(
        "import json, os, sys\n"
        "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "print(os.fsencode(doc['files'][0]['path']).hex())\n",
        dir_ / "all.json");
    std::string expected;
    // The expected hex of the path's bytes; print adds the trailing line break.
    for (unsigned char c : "d/" + odd) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        expected += hex;
    }
    EXPECT_EQ(csv_bytes, expected + "\n");
    EXPECT_EQ(json_bytes, expected + "\n");
}

// A NUL in a name would end the workbook's text and hand CSV readers a raw NUL:
// those outputs write U+FFFD in its place, as for any character they cannot
// hold; JSON can hold it and keeps it.
TEST_F(CliTest, ANulInANameBecomesTheReplacementCharacterExceptInJson) {
    write_file(
        dir_ / "a.aois",
        R"({"Aois": [{"Name": "Fa\u0000ce", "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, {"X": 10, "Y": 0},)"
        R"( {"X": 10, "Y": 10}]}]}], "Media": {"Width": 100, "Height": 100}})");
    // A group name that also holds a NUL.
    write_file(dir_ / "config.json", R"({"aoi_groups": {"G\u0000": ["Fa*"]}})");
    const auto run =
        run_cli({"--csv", "rows.csv", "--tsv", "rows.tsv", "--groups-csv", "groups.csv", "--stats-csv",
                 "stats.csv", "--json", "all.json", "--xlsx", "book.xlsx", "a.aois"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The literal is split so the hex escape ends at \xbd; written together, "ce" would be read as
    // more hex digits.
    const std::string shown =
        "Fa\xef\xbf\xbd"
        "ce";
    EXPECT_EQ(read_file(dir_ / "rows.csv"),
              "file,path,aoi_index,aoi_name,area_px,area_percent\na.aois,a.aois,1," + shown + ",50.0,0.5\n");
    EXPECT_EQ(read_file(dir_ / "rows.tsv"),
              "file\tpath\taoi_index\taoi_name\tarea_px\tarea_percent\na.aois\ta.aois\t1\t" + shown +
                  "\t50.0\t0.5\n");
    EXPECT_NE(read_file(dir_ / "groups.csv").find("\na.aois,a.aois,G\xef\xbf\xbd,1,"), std::string::npos);
    // The statistics row also starts with the name as shown.
    EXPECT_NE(read_file(dir_ / "stats.csv").find("\n" + shown + ",1,1,0,"), std::string::npos);
    EXPECT_NE(read_file(dir_ / "all.json").find(R"("aoi_name": "Fa\u0000ce")"), std::string::npos);

    const json book = read_workbook(dir_ / "book.xlsx");
    EXPECT_EQ(book["sheets"][0]["rows"][1][1], shown);
    // Sheet order: the file sheet, then AOI Groups, then AOI Statistics.
    EXPECT_EQ(book["sheets"][1]["name"], "AOI Groups");
    EXPECT_EQ(book["sheets"][1]["rows"][1][1], "G\xef\xbf\xbd");
    EXPECT_EQ(book["sheets"][2]["name"], "AOI Statistics");
    EXPECT_EQ(book["sheets"][2]["rows"][1][0], shown);
}

TEST_F(CliTest, JsonHoldsVersionSettingsHashesMediaRowsTotalsAndSkippedFiles) {
    write_mixed_corpus();
    // The unknown key is kept, and the option overrides decimal_places.
    write_file(dir_ / "config.json", R"({"decimal_places": 2, "extra": "kept"})");
    const std::string config_before = read_file(dir_ / "config.json");
    const auto run = run_cli({"--json", "-", "--decimal-places", "3", "study"});
    EXPECT_EQ(run.status, 1) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["program"], "quorrel-ostrelle-batch");
    EXPECT_EQ(doc["version"], QO_PROJECT_VERSION);
    EXPECT_EQ(doc["settings"]["decimal_places"], 3) << "the option overrides config.json";
    EXPECT_EQ(doc["settings"]["extra"], "kept");
    // The settings are the defaults plus the one extra key.
    EXPECT_EQ(doc["settings"].size(), default_settings().size() + 1);
    ASSERT_EQ(doc["files"].size(), 2u);
    const json& a = doc["files"][0];
    EXPECT_EQ(a["file"], "a.aois");
    EXPECT_EQ(a["path"], "study/p1/a.aois");
    // Compared with Python's hashlib; substr(0, 64) drops the line break that print adds.
    EXPECT_EQ(
        a["sha256"],
        python("import hashlib, sys\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n",
               dir_ / "study" / "p1" / "a.aois")
            .substr(0, 64));
    // Media sizes come out as fractional numbers, such as 100.0.
    EXPECT_EQ(a["media"], json::parse(R"({"width": 100.0, "height": 100.0})"));
    EXPECT_EQ(a["rows"],
              json::parse(R"([{"aoi_index": 1, "aoi_name": "AOI 1", "area_px": 100.0, "area_percent": 1.0},
                                         {"aoi_index": 2, "aoi_name": "AOI 2", "area_px": 400.0, "area_percent": 4.0}])"));
    EXPECT_EQ(a["totals"], json::parse(R"({"total_coverage_percent": 5.0})"));
    EXPECT_EQ(
        doc["skipped"],
        json::parse(R"([{"path": "study/broken.aois", "reason": "Invalid JSON in file: study/broken.aois"},
                                              {"path": "study/empty.aois", "reason": "No valid AOIs in file: study/empty.aois"}])"));
    // Four files found, two analysed, two skipped, none without a picture.
    EXPECT_EQ(doc["counts"],
              json::parse(R"({"files": 4, "analysed": 2, "skipped": 2, "without_picture": 0})"));
    EXPECT_EQ(read_file(dir_ / "config.json"), config_before) << "the program never writes config.json";
}

TEST_F(CliTest, LogIsWrittenOnlyWhenAskedInTheWindowProgramsFormat) {
    write_mixed_corpus();
    // Without --log no log file appears, not even aoi_tool.log.
    const auto quiet = run_cli({"--csv", "x.csv", "study"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "aoi_tool.log"));

    write_file(dir_ / "run.log", "earlier line\n");
    // One worker, so the two skipped files are logged in input order.
    const auto logged = run_cli({"-j", "1", "--xlsx", "x.xlsx", "--log", "run.log", "study"});
    EXPECT_EQ(logged.status, 1);
    const std::string log = read_file(dir_ / "run.log");
    // The log is appended to, so the old line stays first.
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << "appended";
    // Each line holds the date, the time with milliseconds after a comma, the level, and the
    // message.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (INFO|ERROR) - (.*))");
    std::vector<std::string> messages;
    // Skips "earlier line\n", which is 13 characters.
    std::istringstream in(log.substr(13));
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        messages.push_back(m[1].str() + " " + m[2].str());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"ERROR Invalid JSON in file: study/broken.aois",
                                                  "ERROR No valid AOIs in file: study/empty.aois",
                                                  "INFO Excel file saved successfully: x.xlsx"}));
}

TEST_F(CliTest, DamagedConfigIsAUsageErrorAndVersionAndHelpAreConventional) {
    write_mixed_corpus();
    // A JSON array is not a settings object.
    write_file(dir_ / "config.json", "[1, 2]");
    const auto damaged = run_cli({"--csv", "x.csv", "study"});
    EXPECT_EQ(damaged.status, 2);
    EXPECT_NE(damaged.err.find("Failed to load config: "), std::string::npos) << damaged.err;
    // No output was written.
    EXPECT_FALSE(fs::exists(dir_ / "x.csv"));

    const auto version = run_cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')),
              std::string("quorrel-ostrelle-batch ") + QO_PROJECT_VERSION);
    const auto help = run_cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quorrel-ostrelle-batch [OPTIONS] INPUT..."), std::string::npos);
    EXPECT_NE(help.out.find("Example:\n  quorrel-ostrelle-batch --csv"), std::string::npos);
    // The README shows the help whole; it must not drift from the program's.
    const std::string readme = read_file(QO_SOURCE_DIR "/README.md");
    const std::string opening = "`quorrel-ostrelle-batch --help`:\n\n```\n";
    const std::size_t start = readme.find(opening);
    ASSERT_NE(start, std::string::npos) << "the README no longer shows the help";
    const std::size_t body = start + opening.size();
    // Trailing line breaks are dropped on both sides before comparing.
    const auto without_final_blank_lines = [](std::string text) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    // The text between the opening fence and the next ``` must equal the help output.
    EXPECT_EQ(without_final_blank_lines(readme.substr(body, readme.find("```", body) - body)),
              without_final_blank_lines(help.out));
}

}  // namespace
}  // namespace qo

namespace qo {
namespace {

TEST_F(CliTest, StatisticsCsvJsonAndSheetAgreeAndAreWrittenOnlyWhenAsked) {
    write_mixed_corpus();
    // Without --stats-csv the JSON holds no statistics.
    run_cli({"--json", "plain.json", "study"});
    EXPECT_FALSE(json::parse(read_file(dir_ / "plain.json")).contains("statistics"));

    const auto run =
        run_cli({"--stats-csv", "stats.csv", "--json", "all.json", "--xlsx", "book.xlsx", "study"});
    EXPECT_EQ(run.status, 1) << run.err;  // the broken and the empty file are skipped
    const json csv = read_csv(dir_ / "stats.csv");
    const json document = json::parse(read_file(dir_ / "all.json"));
    const json book = test::read_workbook(dir_ / "book.xlsx");
    json sheet;
    for (const auto& s : book["sheets"])
        if (s["name"] == "AOI Statistics") sheet = s["rows"];
    ASSERT_EQ(book["sheets"].back()["name"], "Summary");
    // Statistics of area_percent start at column 4, and those of area_px at column 11.
    ASSERT_EQ(csv[0].size(), 18u);
    EXPECT_EQ(csv[0][4], "n_area_percent");
    EXPECT_EQ(csv[0][5], "mean_area_percent");
    EXPECT_EQ(csv[0][11], "n_area_px");
    EXPECT_EQ(csv[0][17], "cv_percent_of_mean_area_px");
    // The CSV and the sheet have the same number of rows, header included; the JSON has one entry
    // per data row.
    ASSERT_EQ(csv.size(), sheet.size());
    ASSERT_EQ(document["statistics"].size(), csv.size() - 1);
    for (std::size_t r = 1; r < csv.size(); ++r) {
        SCOPED_TRACE(csv[r].dump());
        const json& entry = document["statistics"][r - 1];
        for (std::size_t c = 0; c < csv[r].size(); ++c) {
            expect_same_value(csv[r][c], sheet[r][c]);
            // The JSON entry's field is looked up by the CSV column's name.
            const json& value = entry[csv[0][c].get<std::string>()];
            // A JSON null is an empty field, text is the same text, and numbers are equal after
            // parsing.
            if (value.is_null())
                EXPECT_EQ(csv[r][c], "");
            else if (value.is_string())
                EXPECT_EQ(csv[r][c], value);
            else
                EXPECT_EQ(std::stod(csv[r][c].get<std::string>()), value.get<double>());
        }
    }
}

// A "Media" size that is no positive, finite area: one warning per file on
// standard error, no sizes in degrees, its shares left out of the statistics
// (each figure says over how many values), and the closing line counts it.
TEST_F(CliTest, AStimulusSizeThatIsNoAreaIsNamedCountedAndLeftOutOfStatistics) {
    // A 40 x 10 px AOI on a medium 100 px high, with the given width.
    const auto file = [](const std::string& width) {
        return R"({"Aois": [{"Name": "Face", "KeyFrames": [{"Vertices": [{"X": 0, "Y": 0}, {"X": 40, "Y": 0},)"
               R"( {"X": 40, "Y": 10}, {"X": 0, "Y": 10}]}]}], "Media": {"Width": )" +
               width + R"(, "Height": 100}})";
    };
    // One good width and three that give no positive, finite area.
    for (const auto& [name, width] : std::vector<std::pair<std::string, std::string>>{
             {"good.aois", "160"}, {"negative.aois", "-100"}, {"zero.aois", "0"}, {"huge.aois", "1e308"}})
        write_file(dir_ / name, file(width));
    const auto run =
        run_cli({"--csv", "areas.csv", "--stats-csv", "stats.csv", "--screen-px", "1920x1080", "--screen-mm",
                 "531x299", "--distance-mm", "600", "good.aois", "negative.aois", "zero.aois", "huge.aois"});
    EXPECT_EQ(run.status, 0) << run.err;
    // 1e308 x 100 overflows to infinity, so that file's area is not finite.
    for (const std::string warning : {"Stimulus size -100 x 100 in negative.aois is not positive; its shares "
                                      "of the stimulus and sizes in "
                                      "degrees are not meaningful",
                                      "Stimulus size 0 x 100 in zero.aois is not positive",
                                      "Stimulus size 1e+308 x 100 in huge.aois has no finite, positive area"})
        EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("4 of 4 files analysed, 0 skipped, 3 with an unusable stimulus size"),
              std::string::npos)
        << run.err;
    const json areas = read_csv(dir_ / "areas.csv");
    ASSERT_EQ(areas.size(), 5u);
    EXPECT_EQ(areas[0][6], "width_deg");
    EXPECT_NE(areas[1][6], "") << "the usable file has its degrees";
    // Rows 2 to 4, the three unusable files, have empty degree columns.
    for (std::size_t r = 2; r < 5; ++r)
        for (std::size_t c = 6; c < 9; ++c) EXPECT_EQ(areas[r][c], "") << areas[r].dump();
    // 400 px over −10000 px gives −4.0 %, shown as computed.
    EXPECT_EQ(areas[2][5], "-4.0") << "the share is shown as computed";
    const json stats = read_csv(dir_ / "stats.csv");
    ASSERT_EQ(stats.size(), 2u);
    const auto field = [&](const std::string& key) {
        const auto& header = stats[0];
        for (std::size_t c = 0; c < header.size(); ++c)
            if (header[c] == key) return stats[1][c].get<std::string>();
        return std::string("(no " + key + ")");
    };
    // Four AOIs, but only the good file's share counts: 400 of 16000 px = 2.5 %. All four pixel
    // areas count, each 400.
    EXPECT_EQ(field("aois"), "4");
    EXPECT_EQ(field("n_area_percent"), "1");
    EXPECT_EQ(field("mean_area_percent"), "2.5");
    EXPECT_EQ(field("min_area_percent"), "2.5");
    EXPECT_EQ(field("n_area_px"), "4");
    EXPECT_EQ(field("mean_area_px"), "400.0");
    // Only the good file has a solid angle.
    EXPECT_EQ(field("n_solid_angle_deg2"), "1");
}

// --groups wins over "aoi_groups" and is what the settings record; each file
// has one row per group in --groups-csv and a "groups" array in --json, and
// with statistics the JSON has the groups' union coverage across files.
TEST_F(CliTest, GroupsFileOverridesTheSettingAndReachesEveryOutput) {
    write_mixed_corpus();
    write_file(dir_ / "config.json", R"({"aoi_groups": {"Small": ["AOI 1"]}})");
    // A group name with a comma and quotes, and a group that matches no AOI.
    write_file(dir_ / "groups.json", R"({"Both, \"all\"": ["AOI *"], "None": ["x"]})");
    // Without --groups the setting's group is used.
    const auto plain = run_cli({"--groups-csv", "setting.csv", "--json", "plain.json", "study/p1"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // Small holds AOI 1: 1 % in a.aois and 9 % in b.aois.
    EXPECT_EQ(read_file(dir_ / "setting.csv"),
              "file,path,group,members,sum_area_percent,union_coverage_percent,overlap_percent\n"
              "a.aois,study/p1/a.aois,Small,1,1.0,1.0,0.0\n"
              "b.aois,study/p1/b.aois,Small,1,9.0,9.0,0.0\n");

    const auto run = run_cli({"--groups", "groups.json", "--groups-csv", "groups.csv", "--json", "all.json",
                              "--stats-csv", "stats.csv", "--xlsx", "book.xlsx", "study"});
    // In groups.csv, Both in a.aois sums 1 + 4 = 5. Its union is 4 because the 10 px square lies
    // inside the 20 px one, so the overlap is 5 − 4 = 1.
    EXPECT_EQ(run.status, 1) << run.err;  // the broken and the empty file are skipped
    // Squares of 10 and 20 px at the same corner of 100 x 100, and one of 30.
    EXPECT_EQ(read_file(dir_ / "groups.csv"),
              "file,path,group,members,sum_area_percent,union_coverage_percent,overlap_percent\n"
              "a.aois,study/p1/a.aois,\"Both, \"\"all\"\"\",2,5.0,4.0,1.0\n"
              "a.aois,study/p1/a.aois,None,0,0,0,0\n"
              "b.aois,study/p1/b.aois,\"Both, \"\"all\"\"\",1,9.0,9.0,0.0\n"
              "b.aois,study/p1/b.aois,None,0,0,0,0\n");
    const json document = json::parse(read_file(dir_ / "all.json"));
    EXPECT_EQ(document["settings"]["aoi_groups"], json::parse(read_file(dir_ / "groups.json")));
    EXPECT_EQ(document["files"][0]["groups"], json::parse(R"([
        {"group": "Both, \"all\"", "members": 2, "sum_area_percent": 5.0, "union_coverage_percent": 4.0,
         "overlap_percent": 1.0},
        {"group": "None", "members": 0, "sum_area_percent": 0, "union_coverage_percent": 0,
         "overlap_percent": 0}])"));
    // A group without members writes its figures as the integer 0. In the group statistics below,
    // the mean of 4 and 9 is 6.5. The sample deviation √12.5 = 3.54 is shown as 3.5, and 3.54/6.5
    // = 54.4 %. None has a mean of 0, so it has no variation figure.
    EXPECT_TRUE(document["files"][0]["groups"][1]["sum_area_percent"].is_number_integer());
    // Union coverage 4 and 9; no member anywhere gives 0s.
    EXPECT_EQ(document["group_statistics"], json::parse(R"([
        {"group": "Both, \"all\"", "members": 3, "files": 2, "missing_from": 0,
         "n_union_coverage_percent": 2,
         "mean_union_coverage_percent": 6.5, "sd_union_coverage_percent": 3.5,
         "min_union_coverage_percent": 4.0, "median_union_coverage_percent": 6.5,
         "max_union_coverage_percent": 9.0, "cv_percent_of_mean_union_coverage_percent": 54.4},
        {"group": "None", "members": 0, "files": 0, "missing_from": 2,
         "n_union_coverage_percent": 2,
         "mean_union_coverage_percent": 0.0, "sd_union_coverage_percent": 0.0,
         "min_union_coverage_percent": 0.0, "median_union_coverage_percent": 0.0,
         "max_union_coverage_percent": 0.0, "cv_percent_of_mean_union_coverage_percent": null}])"));
    // stats.csv holds AOI names only, not groups.
    EXPECT_EQ(read_file(dir_ / "stats.csv").find("Both"), std::string::npos) << "names only";
    const json book = read_workbook(dir_ / "book.xlsx");
    std::vector<std::string> names;
    for (const auto& sheet : book["sheets"]) names.push_back(sheet["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "AOI Groups", "AOI Statistics", "Summary"}));
    // The groups sheet holds its header and two rows per file.
    EXPECT_EQ(book["sheets"][2]["rows"].size(), 5u);

    // Without groups nothing mentions them.
    write_file(dir_ / "no-groups.json", "{}");
    // A config without any groups.
    run_cli({"--json", "none.json", "--groups-csv", "none.csv", "--config", "no-groups.json", "study/p1"});
    const std::string none = read_file(dir_ / "none.json");
    EXPECT_EQ(none.find("\"groups\""), std::string::npos);
    EXPECT_EQ(none.find("group_statistics"), std::string::npos);
    // The groups CSV is just its header.
    EXPECT_EQ(read_file(dir_ / "none.csv"),
              "file,path,group,members,sum_area_percent,union_coverage_percent,overlap_percent\n");
}

// A moving AOI is measured on its first key frame listed, as before, with one
// line on standard error saying so; the rows stay what they were.
TEST_F(CliTest, SeveralKeyFramesAreNamedOnStandardErrorAndChangeNoRow) {
    // Three vertices make a triangle of 50 px (0.5 %), at nine seconds.
    const std::string square =
        R"({"Seconds": 9, "Vertices": [{"X": 0, "Y": 0}, {"X": 10, "Y": 0}, {"X": 10, "Y": 10}]})";
    // One vertex gives an area of 0, at zero seconds.
    const std::string point = R"({"Seconds": 0, "Vertices": [{"X": 0, "Y": 0}]})";
    const auto file = [](const std::string& frames) {
        return R"({"Aois": [{"Name": "A", "KeyFrames": [)" + frames +
               R"(]}], "Media": {"Width": 100, "Height": 100}})";
    };
    write_file(dir_ / "m.aois", file(square));
    // With a single key frame, nothing is said about key frames.
    const auto still = run_cli({"--csv", "still.csv", "m.aois"});
    EXPECT_EQ(still.err.find("key frames"), std::string::npos) << still.err;
    // In either order, the first frame listed is used whatever its Seconds value: the triangle
    // first gives 50 px, the point first gives 0.
    for (const auto& [frames, area] :
         {std::pair{square + ", " + point, ",50.0,0.5\n"}, {point + ", " + square, ",0.0,0.0\n"}}) {
        write_file(dir_ / "m.aois", file(frames));
        const auto run = run_cli({"--csv", "moving.csv", "m.aois"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("quorrel-ostrelle-batch: 1 AOIs in m.aois have several key frames; the first "
                               "listed is used for their sizes\n"),
                  std::string::npos)
            << run.err;
        const std::string rows = read_file(dir_ / "moving.csv");
        EXPECT_TRUE(rows.ends_with(area)) << rows;
        if (frames.starts_with(square)) {
            // With the triangle first, the rows equal those of the single-frame run.
            EXPECT_EQ(rows, read_file(dir_ / "still.csv"));
        }
    }
}

}  // namespace
}  // namespace qo
