// quorrel-ostrelle-batch against the window program on the same inputs: the
// workbook cell for cell, and the exported picture pixel for pixel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_log.h"
#include "batch_job.h"
#include "fake_prompts.h"
#include "gui_test_app.h"
#include "label_layout.h"
#include "preview_aoi.h"
#include "preview_window.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "shared_state.h"
#include "test_data.h"
#include "vector_render.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_file;
using test::run_cli;
using test::ScratchDir;
using test::write_file;

// The window program's batch without a window: every call answered at once.
class SilentView : public BatchView {
public:
    // Every notification except show_message discards its arguments, so process_multiple_aois runs
    // to the end without any widget.
    void replace_rows(const std::vector<AoiRow>&, const std::optional<std::vector<AoiCoverage>>&) override {}
    void set_summary(const std::string&) override {}
    void set_progress_maximum(int) override {}
    void set_progress_value(int) override {}
    void set_buttons(bool, bool) override {}
    // Only error-kind texts are kept, in arrival order; titles and other message kinds are
    // dropped, so warnings such as the zero-media one do not fail the check in
    // expect_same_workbooks.
    void show_message(MessageKind kind, const std::string&, const std::string& text) override {
        if (kind == MessageKind::error) errors.push_back(text);
    }
    void open_workbook(const std::string&) override {}
    // Filled by show_message and checked to be empty once the window batch has finished.
    std::vector<std::string> errors;
};

// The name goes in as any JSON value, so numbers and booleans can be tried as AOI names; the
// vertices form the one keyframe, e.g. aoi(42, {{0, 0}}) gives {"Name": 42, "KeyFrames":
// [{"Vertices": [{"X": 0, "Y": 0}]}]}.
json aoi(const json& name, const std::vector<std::pair<double, double>>& vertices) {
    json points = json::array();
    for (const auto& [x, y] : vertices) points.push_back({{"X", x}, {"Y", y}});
    return {{"Name", name}, {"KeyFrames", {{{"Vertices", points}}}}};
}

// `aois` as a list: a braced single element would not make an array.
std::string document(const std::vector<json>& aois, const json& media) {
    // The compact dump is used as the text of an .aois file.
    return json{{"Aois", json(aois)}, {"Media", media}}.dump();
}

// Global settings and the preview-document registry are reset both before and after each test, so
// neither a loaded config nor a registered document carries over into the next test.
class WindowMatchTest : public ::testing::Test {
protected:
    WindowMatchTest() {
        discard_log();
        reset_settings_to_defaults();
        clear_preview_documents();
    }
    ~WindowMatchTest() override {
        reset_settings_to_defaults();
        clear_preview_documents();
    }

    // config.json for both programs: the CLI reads it from its working folder.
    void use_config(const std::string& text) {
        // Settings are reset before loading, so keys missing from `text` take their defaults
        // rather than values left by an earlier round; the in-process settings then match what the
        // CLI reads from the same file.
        write_file(dir_ / "config.json", text);
        reset_settings_to_defaults();
        load_config(dir_ / "config.json");
    }

    // The scratch folder that holds the corpus, config.json and every output; inputs are named
    // relative to it.
    ScratchDir dir_;
};

// Runs both programs on `files` (in this order) with the settings of
// config.json and compares their workbooks.
void expect_same_workbooks(const fs::path& dir, const std::vector<std::string>& files) {
    // The files follow the output option in the caller's order, which the sheet-order check below
    // depends on.
    std::vector<std::string> arguments{"--xlsx", "cli.xlsx"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const auto run = run_cli(arguments);
    // A run that skips a file is expected to end with status 1.
    ASSERT_EQ(run.status, 1) << run.err;
    // Everything before the final tally is compared. If the tally is missing, find gives npos and
    // the whole of stderr is compared, which cannot match. The three messages appear in processing
    // order: zero media, broken, all bad.
    EXPECT_EQ(run.err.substr(0, run.err.find("quorrel-ostrelle-batch: 8 of 9 files analysed, 1 skipped")),
              "quorrel-ostrelle-batch: Stimulus size 0 x 3 in zero media.aois is not positive; its shares of "
              "the stimulus and sizes in degrees are not meaningful\n"
              "quorrel-ostrelle-batch: skipped: Invalid JSON in file: broken.aois\n"
              "quorrel-ostrelle-batch: Invalid AOI structure in file: all bad.aois\n");

    // The same files go through the window program's batch in-process, with the settings
    // use_config loaded.
    SilentView view;
    process_multiple_aois(files, (dir / "window.xlsx").string(), view);
    // front() is only evaluated when the assertion fails, that is, when the list is non-empty.
    ASSERT_TRUE(view.errors.empty()) << view.errors.front();

    // Each workbook is read as JSON whose "sheets" entries carry a "name" and "rows".
    const json cli = test::read_workbook(dir / "cli.xlsx");
    const json window = test::read_workbook(dir / "window.xlsx");
    // The window program orders its sheets by finish order, which varies; the
    // CLI's follow the input. Compare sheet by sheet, and the summary as a set.
    std::map<std::string, json> cli_sheets, window_sheets;
    // Kept apart from the map, which sorts by name, so the CLI's own sheet order can be checked
    // below.
    std::vector<std::string> cli_order;
    for (const auto& sheet : cli["sheets"]) {
        cli_sheets[sheet["name"]] = sheet;
        cli_order.push_back(sheet["name"]);
    }
    for (const auto& sheet : window["sheets"]) window_sheets[sheet["name"]] = sheet;
    // Equal sizes plus each CLI name being found in the window's map show that both workbooks have
    // the same set of sheet names.
    ASSERT_EQ(cli_sheets.size(), window_sheets.size());
    for (const auto& [name, sheet] : cli_sheets) {
        ASSERT_EQ(window_sheets.count(name), 1u) << name;
        json cli_sheet = sheet, window_sheet = window_sheets[name];
        // Row 0 is the header and stays in place; the other rows are sorted with json's ordering,
        // so the summaries compare as sets.
        if (name == "Summary") {
            std::sort(cli_sheet["rows"].begin() + 1, cli_sheet["rows"].end());
            std::sort(window_sheet["rows"].begin() + 1, window_sheet["rows"].end());
        }
        EXPECT_EQ(cli_sheet, window_sheet) << name;
    }
    // This is the reversed corpus without broken.aois and all bad.aois, which get no sheet. Names
    // are cut to 12 characters ("numbers named" becomes "numbers name"), invalid characters are
    // replaced ("we_ir_d_name"), and the file Summary.aois becomes "Summary (2)" because the
    // summary sheet holds "Summary".
    EXPECT_EQ(cli_order, (std::vector<std::string>{"overlaps", "Summary (2)", "zero media", "we_ir_d_name",
                                                   "a.b", "numbers name", "plain", "Summary"}));
    const json& summary = cli_sheets["Summary"]["rows"];
    // 9 rows: the header plus 8 files, since broken.aois gets no row. In input order that puts
    // overlaps at 1, Summary.aois at 2, zero media at 3 and all bad at 4.
    ASSERT_EQ(summary.size(), 9u);
    EXPECT_EQ(summary[2][0], "Summary.aois");
    EXPECT_EQ(summary[4][0], "all bad.aois") << "a file without usable AOIs keeps its summary row";
}

TEST_F(WindowMatchTest, WorkbookEqualsTheWindowProgramsCellForCell) {
    // Covers names that are numbers, booleans or contain dots, characters a sheet name cannot
    // hold, a name longer than 12 characters, an AOI without keyframes, unparsable JSON,
    // zero-width media, and a file whose name collides with the summary sheet.
    const std::vector<std::pair<std::string, std::string>> corpus{
        {"plain.aois", test::square_aois_document({10, 20, 35})},
        {"numbers named.aois",
         document({aoi(42, {{0, 0}, {3, 0}, {0, 7}}), aoi(2.5, {{0.1, 0.2}, {9.7, 0.3}, {4.4, 8.8}}),
                   aoi(true, {{0, 0}, {1, 0}, {1, 1}})},
                  {{"Width", 640}, {"Height", 480.5}})},
        {"a.b.aois", test::square_aois_document({1})},
        {"we[ir]d:name with a long tail.aois", test::square_aois_document({7, 7})},
        {"all bad.aois", R"({"Aois": [{"Name": "no frames"}], "Media": {"Width": 5, "Height": 5}})"},
        {"broken.aois", "{"},
        {"zero media.aois", document({aoi("z", {{0, 0}, {4, 0}, {4, 4}})}, {{"Width", 0}, {"Height", 3}})},
        {"Summary.aois", test::square_aois_document({3})},
        // Overlapping AOIs, one crossing itself, one beyond the image: every coverage figure at work.
        {"overlaps.aois", document({aoi("left", {{0, 0}, {60, 0}, {60, 60}, {0, 60}}),
                                    aoi("right", {{30, 30}, {90, 30}, {90, 90}, {30, 90}}),
                                    aoi("bow tie", {{0, 0}, {20, 20}, {20, 0}, {0, 20}}),
                                    aoi("beyond", {{80, 80}, {120, 80}, {120, 120}})},
                                   {{"Width", 100}, {"Height", 100}})},
    };
    std::vector<std::string> files;
    // Not alphabetical: the CLI must keep this order.
    for (auto it = corpus.rbegin(); it != corpus.rend(); ++it) {
        // Files are written into the scratch folder and passed by bare name.
        write_file(dir_ / it->first, it->second);
        files.push_back(it->first);
    }

    // The whole comparison runs once without and once with coverage checks.
    for (const bool coverage : {false, true}) {
        SCOPED_TRACE(coverage ? "coverage checks" : "plain");
        // With 12 as the maximum sheet-name length the two long names get truncated; 13 decimal
        // places carry almost full precision into the cells, so small numeric disagreements
        // between the programs show up.
        use_config(std::string(R"({"decimal_places": 13, "sheet_name_max_length": 12, "coverage_checks": )") +
                   (coverage ? "true}" : "false}"));
        expect_same_workbooks(dir_.path(), files);
    }
}

// --- pictures -------------------------------------------------------------------

// A picture whose every pixel differs, so a shift by one shows.
void write_stimulus(const fs::path& path, int width, int height) {
    // Each pixel is set by (x, y): (1, 0) gets (1, 0, 7), while (0, 1) gets (0, 1, 3).
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y * 3) % 256));
    // This is an ASSERT inside a void helper, so a failed save ends only this helper; the calling
    // test continues.
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

// Members are built in declaration order, so AppFirst creates the Qt application before
// FakePrompts and the parent QWidget need it.
class PictureMatchTest : public WindowMatchTest {
protected:
    // Opens the preview of `name` as the window program does, presses "Arrange
    // Labels" when asked to, and exports it; the exported file's path.
    fs::path preview_export_file(const std::string& name, const std::string& extension,
                                 bool arrange = false) {
        // Registered under its file name so preview_aoi can find the document by that name.
        register_preview_document(name, std::make_shared<AoiDocument>(read_file(dir_ / name), dir_ / name));
        // Previews open as direct children of main_, and the last one found is used. If none
        // opens, an empty path is returned, which loads as a null image and fails
        // expect_same_pixels.
        preview_aoi(&main_, QString::fromStdString(name));
        const auto windows = main_.findChildren<PreviewWindow*>(Qt::FindDirectChildrenOnly);
        if (windows.isEmpty()) return {};
        QPointer<PreviewWindow> window = windows.back();
        // The picture is decoded while the window opens.
        if (!QTest::qWaitFor([&] { return !window || window->picture_ready(); }, 20000) || !window) return {};
        // The pixel comparison expects the preview at scale 1.
        EXPECT_EQ(window->current_scale(), 1.0);
        if (arrange) window->arrange_button()->click();
        const fs::path out = dir_ / ("preview" + extension);
        // Queued as the answer to the save-file prompt that export_image raises, so the export
        // lands at `out`; each call reuses dir_/preview.<ext>.
        prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
        window->export_image();
        window->close();
        return out;
    }
    QImage preview_export(const std::string& name, const std::string& extension) {
        return QImage(QString::fromStdString(preview_export_file(name, extension).string()));
    }

    struct AppFirst {
        AppFirst() {
            // The offscreen platform is chosen only when none is set, and it must be set before
            // ensure_application creates the application.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            test::ensure_application();
        }
    } app_first_;
    test::FakePrompts prompts_;
    QWidget main_;
};

void expect_same_pixels(const QImage& cli, const QImage& preview) {
    ASSERT_FALSE(cli.isNull());
    ASSERT_FALSE(preview.isNull());
    ASSERT_EQ(cli.size(), preview.size());
    // Both images are converted to one format, so a PNG decoded with alpha and a JPEG decoded
    // without it compare value for value.
    const QImage a = cli.convertToFormat(QImage::Format_ARGB32);
    const QImage b = preview.convertToFormat(QImage::Format_ARGB32);
    // Every differing pixel is counted rather than stopping at the first, so a failure reports how
    // widespread the difference is.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(PictureMatchTest, ExportedPictureEqualsThePreviewsExportPixelForPixel) {
    // A fragment without braces, spliced into each round's config object.
    const std::string style = R"("label_font_size": 14, "aoi_line_width": 5, "label_bg_color": "#ffee00",
                                 "label_font_color": "dark green", "aoi_line_color": "#3050ff")";
    fs::create_directories(dir_ / "images");
    // At 600 x 400 media on a 300 x 200 picture, the vertex (598, 398) maps to (299, 199), and
    // "overlapping fill" covers (0, 0) to (200, 125).
    write_stimulus(dir_ / "images" / "stimulus.png", 300, 200);
    // Media twice the picture's size: AOIs scale by one half. Labels near the
    // edge widen the output beyond the picture.
    write_file(
        dir_ / "scene.aois",
        document({aoi("Face", {{20, 10}, {300, 30}, {240, 300}}),
                  aoi(7, {{500, 300}, {598, 300}, {598, 398}}), aoi("", {{100, 100}, {200, 100}, {200, 200}}),
                  aoi("overlapping fill", {{0, 0}, {400, 0}, {400, 250}, {0, 250}})},
                 {{"File", "images/stimulus.png"}, {"Width", 600}, {"Height", 400}}));
    // Its stimulus file is never written, so no picture can be made for it.
    write_file(dir_ / "lost.aois", document({aoi("A", {{0, 0}, {5, 0}, {5, 5}})},
                                            {{"File", "gone.png"}, {"Width", 9}, {"Height", 9}}));

    for (const std::string format : {"png", "jpg"}) {
        SCOPED_TRACE(format);
        // One colour for every AOI, then each its own from the palette.
        use_config("{" + style + ", \"aoi_color_mode\": \"" + (format == "png" ? "single" : "palette") +
                   "\"}");
        const auto run = run_cli({"--export-images", "pictures", "--image-format", format, "--json",
                                  "all.json", "scene.aois", "lost.aois"});
        // A file without a picture is expected to make the run end with status 1.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("no picture for lost.aois: no stimulus image found"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir_ / "pictures" / ("lost." + format)));
        const json doc = json::parse(read_file(dir_ / "all.json"));
        // Entries follow the argument order. The path is given relative to the working folder, and
        // the file without a picture gets null.
        EXPECT_EQ(doc["files"][0]["picture"], "pictures/scene." + format);
        EXPECT_EQ(doc["files"][1]["picture"], nullptr);
        EXPECT_EQ(doc["counts"]["without_picture"], 1);

        // Compared with the window's export of the same document under the same settings.
        const QImage cli(QString::fromStdString((dir_ / "pictures" / ("scene." + format)).string()));
        const QImage preview = preview_export("scene.aois", "." + format);
        expect_same_pixels(cli, preview);
        // The corner label widened the picture; beyond it PNG is transparent.
        EXPECT_GT(cli.width(), 300);
        if (format == "png") {
            // The top-right corner lies beyond the picture and must stay fully transparent.
            EXPECT_EQ(cli.pixelColor(cli.width() - 1, 0).alpha(), 0);
        }
    }
}

TEST_F(PictureMatchTest, VectorPicturesAndArrangedLabelsEqualThePreviewsExport) {
    write_stimulus(dir_ / "icons.png", 300, 200);
    // Three small icons side by side: their labels overlap where they are drawn.
    write_file(dir_ / "icons.aois",
               document({aoi("Face", {{20, 20}, {120, 20}, {120, 100}, {20, 100}}),
                         aoi("Small icon 1", {{150, 120}, {162, 120}, {162, 132}, {150, 132}}),
                         aoi("Small icon 2", {{166, 120}, {178, 120}, {178, 132}, {166, 132}}),
                         aoi("Small icon 3", {{158, 136}, {170, 136}, {170, 148}, {158, 148}})},
                        {{"File", "icons.png"}, {"Width", 300}, {"Height", 200}}));
    // The palette gives each of the four AOIs its own colour.
    use_config(R"({"aoi_color_mode": "palette", "line_width": 3})");
    const struct {
        const char* format;
        bool arrange;
    } cases[] = {{"svg", false}, {"pdf", false}, {"svg", true}, {"pdf", true}, {"png", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.arrange ? " arranged" : ""));
        // A separate folder for each case keeps the outputs from overwriting each other.
        const std::string folder = std::string("pictures_") + c.format + (c.arrange ? "_arranged" : "");
        std::vector<std::string> arguments{"-q", "--export-images", folder, "--image-format", c.format};
        if (c.arrange) arguments.push_back("--arrange-labels");
        arguments.push_back("icons.aois");
        const auto run = run_cli(arguments);
        // Unlike the mixed run above, a single readable file must give status 0.
        ASSERT_EQ(run.status, 0) << run.err;
        const fs::path cli = dir_ / folder / ("icons." + std::string(c.format));
        // The same `arrange` flag makes the window press its button, matching --arrange-labels.
        const fs::path window = preview_export_file("icons.aois", "." + std::string(c.format), c.arrange);
        const QString cli_path = QString::fromStdString(cli.string());
        const QString window_path = QString::fromStdString(window.string());
        if (std::string(c.format) == "png") {
            expect_same_pixels(QImage(cli_path), QImage(window_path));
            continue;
        }
        if (std::string(c.format) == "pdf") {
            // PDFs are rendered to images and compared pixel by pixel, not byte by byte.
            expect_same_pixels(test::render_pdf(cli_path), test::render_pdf(window_path));
            continue;
        }
        // SVG output must match the window's byte for byte.
        const QByteArray svg = QByteArray::fromStdString(read_file(cli));
        EXPECT_EQ(svg.toStdString(), read_file(window));
        const std::vector<QRectF> boxes = test::curved_path_bounds(svg);
        // Exactly four curved paths are expected for this four-AOI scene.
        ASSERT_EQ(boxes.size(), 4u);
        // Arranging must leave no overlapping boxes; unarranged, the three small icons' boxes must
        // show at least two overlaps.
        if (c.arrange)
            EXPECT_EQ(count_overlapping(boxes), 0);
        else
            EXPECT_GE(count_overlapping(boxes), 2) << "the icons' labels overlap unarranged";
    }
}

}  // namespace
}  // namespace qo
