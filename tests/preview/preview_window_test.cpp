/*
 * Tests the preview window that preview_aoi opens for a registered AOI document: how the stimulus
 * is found and decoded, the window's layout and display scale, the overlay of polygons and
 * draggable labels with leader lines, label editing and arrangement, wheel scrolling, the key
 * frame slider, and export to raster and vector files. The PreviewTest fixture creates the one
 * QApplication before its other members, resets the settings store and the preview document
 * registry, writes files into a scratch directory, and records every dialog through FakePrompts
 * instead of showing it. Helpers build AOI document JSON as text, open a window and wait for its
 * decoded picture, and drive the view's viewport with synthesised mouse and wheel events. Most
 * expected numbers assume the offscreen screen, where a maximised window is 800 x 600.
 */
#include "preview_window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <string>

#include "fake_prompts.h"
#include "fifo_guard.h"
#include "label_layout.h"
#include "label_overlay.h"
#include "overlay_scene.h"
#include "preview_aoi.h"
#include "preview_export.h"
#include "preview_geometry.h"
#include "preview_resample.h"
#include "preview_style.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "shared_state.h"
#include "stimulus_image.h"
#include "vector_render.h"

namespace qo {
namespace {

using test::FakePrompts;
using test::ScratchDir;

// Under the offscreen platform the screen is 804 x 604, whose offscreen window
// frame leaves a maximised window of exactly 800 x 600.
void ensure_app() {
    // Every fixture shares one application: once a QApplication exists, later calls return at
    // once.
    if (QApplication::instance()) return;
    // argc and argv are static because QApplication keeps using them for its whole lifetime, after
    // this function has returned.
    static int argc = 1;
    static char name[] = "preview_tests";
    static char platform_flag[] = "-platform";
    static std::string platform =
        "offscreen:configfile=" QO_SOURCE_DIR "/tests/preview/offscreen_screen.json";
    static char* argv[] = {name, platform_flag, platform.data(), nullptr};
    // The platform arguments only take effect under the offscreen platform: argc 3 exposes them to
    // QApplication, while argc 1 hides them and leaves the platform to the environment.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") argc = 3;
    // The application is never deleted, so it outlives each fixture, and QApplication::instance()
    // finds it on every later call.
    new QApplication(argc, argv);
}

// One AOI as JSON: `name` is the JSON text of "Name" (empty: no "Name").
std::string aoi_json(const std::string& name, const std::vector<QPointF>& vertices) {
    // `name` is copied into the JSON as it stands, so callers pass "\"Face\"" for a string, "12"
    // for a number or "[1, true]" for an array; an empty `name` leaves "Name" out.
    std::string out = "{";
    if (!name.empty()) out += "\"Name\": " + name + ", ";
    out += "\"KeyFrames\": [{\"Vertices\": [";
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (i) out += ", ";
        // std::to_string on a double writes six decimals, so vertex (30, 0) becomes {"X":
        // 30.000000, "Y": 0.000000}, which is still a valid JSON number.
        out += "{\"X\": " + std::to_string(vertices[i].x()) + ", \"Y\": " + std::to_string(vertices[i].y()) +
               "}";
    }
    return out + "]}]}";
}

std::string document_json(const std::vector<std::string>& aois, const std::string& media) {
    std::string out = "{\"Aois\": [";
    // The AOIs are joined with commas; an empty list gives "Aois": [], a document with a picture
    // but nothing to draw.
    for (std::size_t i = 0; i < aois.size(); ++i) out += (i ? ", " : "") + aois[i];
    return out + "], \"Media\": " + media + "}";
}

std::string media_json(const std::string& file, int width, int height) {
    // For example ("a.png", 200, 100) gives {"File": "a.png", "Width": 200, "Height": 100}; the
    // file name is inserted without escaping.
    return "{\"File\": \"" + file + "\", \"Width\": " + std::to_string(width) +
           ", \"Height\": " + std::to_string(height) + "}";
}

void write_image(const std::filesystem::path& path, int width, int height,
                 QColor colour = QColor(0, 128, 0)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // ASSERT_TRUE inside a void helper only returns from this helper; the calling test goes on
    // unless it checks for a fatal failure itself.
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

class PreviewTest : public ::testing::Test {
protected:
    // Each test starts from default settings and an empty document registry, so no setting or
    // document from an earlier test can reach it.
    PreviewTest() {
        reset_settings_to_defaults();
        clear_preview_documents();
    }
    // The registry is cleared again at the end, so documents registered here are not seen by the
    // next test.
    ~PreviewTest() override { clear_preview_documents(); }

    // Writes the .aois file `name` into `folder` and registers its document.
    void register_document(const std::string& name, const std::string& json,
                           const std::filesystem::path& folder = {}) {
        // With no folder the file goes straight into the scratch directory; a folder is created
        // first so nested paths such as scratch/study work. The registered path is the file's real
        // location, which is where the stimulus is looked up beside it.
        const auto dir = folder.empty() ? scratch_.path() : folder;
        std::filesystem::create_directories(dir);
        test::write_file(dir / name, json);
        register_preview_document(name, std::make_shared<AoiDocument>(json, dir / name));
    }

    // FindDirectChildrenOnly counts only preview windows parented directly on main_, so windows()
    // is exactly the list that preview_aoi has added to.
    QList<PreviewWindow*> windows() { return main_.findChildren<PreviewWindow*>(Qt::FindDirectChildrenOnly); }

    // Opens `name` through "Preview AOI" and waits for the picture; the new
    // window, or nullptr.
    PreviewWindow* open(const std::string& name) {
        // The window count is taken before opening: when preview_aoi reports an error and opens
        // nothing, the count does not grow and nullptr is returned.
        const auto before = windows().size();
        preview_aoi(&main_, QString::fromStdString(name));
        const auto after = windows();
        if (after.size() <= before) return nullptr;
        // A QPointer, because a window whose decoding fails is deleted while the test waits; the
        // wait then stops early, and the null QPointer is what gets returned.
        QPointer<PreviewWindow> window = after.back();
        // Up to 20 seconds for decoding to finish; a timeout also gives nullptr.
        if (!QTest::qWaitFor([&] { return !window || window->picture_ready(); }, 20000)) return nullptr;
        return window;
    }

    // A stimulus of `width` x `height` beside `name`, with the given AOIs.
    PreviewWindow* open_with(const std::vector<std::string>& aois, int width = 200, int height = 100,
                             const std::string& name = "a.aois") {
        // The picture is named after the document, e.g. "a.aois.png" for "a.aois", and its media
        // size equals its pixel size, so AOI coordinates need no rescaling before the display
        // scale.
        write_image(scratch_ / (name + ".png"), width, height);
        register_document(name, document_json(aois, media_json(name + ".png", width, height)));
        return open(name);
    }

    // A 320 x 240 picture with colour ramps and a translucent corner, and four
    // AOIs in a media space twice its size.
    PreviewWindow* open_export_fixture() {
        // The colour ramps give every pixel a different value, so any change made by resampling or
        // export shows up; the corner with x > 280 and y < 40 has alpha 96 to bring in
        // transparency.
        QImage stimulus(320, 240, QImage::Format_ARGB32);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                stimulus.setPixelColor(
                    x, y, QColor((x * 3) % 256, (y * 5) % 256, (x + y) % 256, x > 280 && y < 40 ? 96 : 255));
        EXPECT_TRUE(stimulus.save(QString::fromStdString((scratch_ / "fixture.png").string())));
        // The media space is 640 x 480, twice the picture, so every vertex is halved on screen:
        // "Far" at 560..640 x 380..480 lands on the picture's bottom-right corner at 280..320 x
        // 190..240. The third AOI has no name and so gets the default label.
        const std::vector<std::string> aois{
            aoi_json("\"Face\"", {{40, 40}, {240, 40}, {240, 200}, {40, 200}}),
            aoi_json("\"Eye\"", {{300, 60}, {420, 60}, {360, 160}}),
            aoi_json("", {{100, 300}, {300, 260}, {340, 420}, {80, 440}}),
            aoi_json("\"Far\"", {{560, 380}, {640, 380}, {640, 480}, {560, 480}}),
        };
        register_document("fixture.aois", document_json(aois, media_json("fixture.png", 640, 480)));
        return open("fixture.aois");
    }

    // Members are built in declaration order, so this one runs ensure_app before ScratchDir,
    // FakePrompts and the QWidget main_, which cannot be built without a QApplication.
    struct AppFirst {
        AppFirst() { ensure_app(); }
    } app_first_;
    ScratchDir scratch_;
    FakePrompts prompts_;
    // Parent of every preview window opened by the fixture; when main_ is destroyed at the end of
    // a test, Qt deletes any window still open with it.
    QWidget main_;
};

// --- helpers on an open window -------------------------------------------------

QString tag_of(const QGraphicsItem* item) { return item->data(kItemTagKey).toString(); }

QPoint viewport_point(PreviewWindow* window, QPointF scene_point) {
    // Mouse events are sent to the viewport, so scene points are mapped into viewport coordinates
    // first.
    return window->view()->mapFromScene(scene_point);
}

// Stacking order bottom to top, each item named by its tag and label index
// ("aoi1", "label_bg1", "label1", "leader1"; the picture "bg_image").
std::vector<std::string> stacking(PreviewWindow* window) {
    // Polygons and label parts are named by their 1-based index in the overlay's lists; leader
    // lines only get a name while they exist.
    std::map<const QGraphicsItem*, std::string> names;
    const auto& overlay = window->overlay();
    for (std::size_t i = 0; i < overlay.polygon_ids().size(); ++i)
        names[overlay.polygon_ids()[i]] = "aoi" + std::to_string(i + 1);
    for (std::size_t i = 0; i < overlay.label_data().size(); ++i) {
        const auto& label = *overlay.label_data()[i];
        names[label.text] = "label" + std::to_string(i + 1);
        names[label.bg] = "label_bg" + std::to_string(i + 1);
        if (label.line) names[label.line] = "leader" + std::to_string(i + 1);
    }
    std::vector<std::string> out;
    // A region query returns the items in Qt's own stacking order.
    const QRectF everywhere(-1e7, -1e7, 2e7, 2e7);
    for (const QGraphicsItem* item :
         window->scene()->items(everywhere, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder))
        out.push_back(names.count(item) ? names[item] : tag_of(item).toStdString());
    return out;
}

// Presses button 1 on `from` and moves the pointer through `steps` (scene deltas
// from the press point), without releasing.
void press_and_move(PreviewWindow* window, QPointF from, const std::vector<QPointF>& steps) {
    QWidget* viewport = window->view()->viewport();
    const QPoint start = viewport_point(window, from);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Each step is rounded to a whole pixel and added to the press point; the tests use the same
    // deltas in scene coordinates, since the display scale is applied to the scene items and not
    // to the view.
    for (const QPointF& step : steps) QTest::mouseMove(viewport, start + step.toPoint());
}

void release(PreviewWindow* window, QPointF at) {
    QTest::mouseRelease(window->view()->viewport(), Qt::LeftButton, {}, viewport_point(window, at));
}

void drag_label(PreviewWindow* window, std::size_t index, QPointF by) {
    // The label's text position is where the press lands, so the press grabs the label wherever it
    // has been moved.
    const QPointF from = window->overlay().label_data()[index]->text->pos();
    // Two moves, half the distance and then all of it, so a drag past 10 pixels goes through a
    // step that is still shorter.
    press_and_move(window, from, {by / 2, by});
    release(window, from + by);
}

// Its vertex average, and so its label anchor at scale 1, is (10, 10), the press point that many
// tests below use.
const std::vector<QPointF> kTriangle{{0, 0}, {30, 0}, {0, 30}};

// --- "Preview AOI" ---------------------------------------------------------------

TEST_F(PreviewTest, FailuresBeforeTheWindowAreReportedAndOpenNothing) {
    // Text instead of image data, so even the image header cannot be read.
    test::write_file(scratch_ / "broken.png", "not an image");
    // "missing.aois" names a picture that exists nowhere and "nofile.aois" has no "File" at all;
    // both fall back to the file dialog, which FakePrompts answers as cancelled because no answer
    // is queued.
    register_document("missing.aois",
                      document_json({aoi_json("\"A\"", kTriangle)}, media_json("nowhere.png", 10, 10)));
    register_document("nofile.aois",
                      document_json({aoi_json("\"A\"", kTriangle)}, "{\"Width\": 10, \"Height\": 10}"));
    register_document("broken.aois",
                      document_json({aoi_json("\"A\"", kTriangle)}, media_json("broken.png", 10, 10)));

    // selection is std::nullopt when nothing is selected in the list; asks_for_image marks the
    // cases where the image dialog must appear before the error.
    struct Case {
        std::optional<QString> selection;
        QString kind, title, text_prefix;
        bool asks_for_image;
    };
    const Case cases[] = {
        {std::nullopt, "warning", "No selection", "Please select a file from the list to preview.", false},
        {QString("unknown.aois"), "error", "Error", "No preview data available for the selected file.",
         false},
        {QString("missing.aois"), "error", "Error", "No image file selected.", true},
        {QString("nofile.aois"), "error", "Error", "No image file selected.", true},
        {QString("broken.aois"), "error", "Error", "Could not load image: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.value_or("(none)").toStdString());
        prompts_.clear_calls();
        preview_aoi(&main_, c.selection);
        const auto asked = prompts_.calls_of("open_file");
        // The image dialog appears exactly once in the cases that need it and never in the others.
        ASSERT_EQ(asked.size(), c.asks_for_image ? 1u : 0u);
        if (c.asks_for_image) {
            EXPECT_EQ(asked[0].title, "Select Image File for Preview");
            EXPECT_EQ(asked[0].text, "Image Files (*.png;*.jpg;*.jpeg;*.bmp;*.gif)");
        }
        const auto shown = prompts_.calls_of(c.kind);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, c.title);
        // Only the start of the text is compared, because the error for an unreadable picture adds
        // its own detail after the prefix.
        EXPECT_TRUE(shown[0].text.startsWith(c.text_prefix)) << shown[0].text.toStdString();
        // Nothing else is shown: the one message, plus the image dialog where one was expected.
        EXPECT_EQ(prompts_.calls().size(), c.asks_for_image ? 2u : 1u);
        EXPECT_TRUE(windows().empty());
    }
}

// The three documents cover the three places the stimulus can come from, in the order they are
// searched; each picture has a different width, so orig_w tells which file was loaded.
TEST_F(PreviewTest, StimulusIsFoundInWorkingDirectoryBesideTheAoiFileOrThroughTheDialog) {
    // Working directory first.
    write_image(scratch_ / "here.png", 50, 40);
    register_document("cwd.aois", document_json({}, media_json("here.png", 50, 40)), scratch_ / "elsewhere");
    // Then the AOI file's folder.
    std::filesystem::create_directories(scratch_ / "study");
    write_image(scratch_ / "study" / "beside.png", 60, 40);
    register_document("study.aois", document_json({}, media_json("beside.png", 60, 40)), scratch_ / "study");
    // Then the dialog, whose answer is used for this window only.
    write_image(scratch_ / "chosen.png", 70, 40);
    // "gone.png" exists nowhere, so only the dialog can supply this picture.
    register_document("asked.aois", document_json({}, media_json("gone.png", 70, 40)));

    ASSERT_NE(open("cwd.aois"), nullptr);
    EXPECT_EQ(windows().back()->orig_w(), 50);
    ASSERT_NE(open("study.aois"), nullptr);
    EXPECT_EQ(windows().back()->orig_w(), 60);
    // The working directory and the AOI file's folder are both searched without asking.
    EXPECT_TRUE(prompts_.calls().empty());

    // The answer is queued before opening, because FakePrompts answers the dialog from this queue
    // as soon as it is shown.
    prompts_.next_open_file.push_back(QString::fromStdString((scratch_ / "chosen.png").string()));
    ASSERT_NE(open("asked.aois"), nullptr);
    EXPECT_EQ(windows().back()->orig_w(), 70);
    EXPECT_EQ(prompts_.calls_of("open_file").size(), 1u);
}

TEST_F(PreviewTest, EveryFormatDecodesBehindTheOpenWindowAsTheDirectPathDoes) {
    // Detail and grain, so a resampling difference would show.
    QImage source(1300, 900, QImage::Format_RGB32);
    // Every pixel differs from its neighbours, so any resampling other than the one expected
    // changes some of them.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb((x * 7 + y) % 256, (x ^ y) % 256, (x * y / 5) % 256));
    for (const char* format : {"png", "jpg", "bmp", "gif"}) {
        SCOPED_TRACE(format);
        // The toolkit writes no GIF: that one is a fixture.
        const bool gif = QByteArray(format) == "gif";
        const std::filesystem::path path =
            gif ? std::filesystem::path(QO_FIXTURES_DIR "/preview/quadrants.gif")
                : scratch_ / (std::string("stimulus.") + format);
        if (!gif) {
            ASSERT_TRUE(source.save(QString::fromStdString(path.string()), format));
        }
        const std::string name = std::string(format) + ".aois";
        register_document(name,
                          document_json({aoi_json("\"A\"", kTriangle)}, media_json(path.string(), 10, 10)));
        PreviewWindow* window = open(name);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(prompts_.calls().empty());
        EXPECT_TRUE(window->export_button()->isEnabled());
        EXPECT_TRUE(window->fit_button()->isEnabled());
        const QImage direct = load_stimulus_image(QString::fromStdString(path.string()));
        EXPECT_EQ(window->orig_w(), direct.width());
        // At 1300 x 900 in the 800 x 600 window the scale is min(720 / 1300, 420 / 900), about
        // 0.467, so the expected picture is the direct decode passed through lanczos_resize; only
        // at scale 1.0 is it the decode itself. The GIF fixture's own size decides its scale the
        // same way.
        const QImage expected = window->current_scale() == 1.0
                                    ? direct
                                    : lanczos_resize(direct, window->current_img_disp().size());
        EXPECT_EQ(window->current_img_disp(), expected);
        EXPECT_EQ(window->overlay().polygon_ids().size(), 1u);
        // Deleted at once, so each format is checked in a window of its own.
        delete window;
    }
}

TEST_F(PreviewTest, PixelDataThatFailsToDecodeClosesTheWindowWithItsError) {
    // The header reads, so the window opens; the damaged pixel data then fails.
    QImage image(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) image.setPixel(x, y, qRgb(x % 256, (x * y) % 256, y));
    const QString path = QString::fromStdString((scratch_ / "damaged.png").string());
    ASSERT_TRUE(image.save(path, "png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Every 97th byte from offset 60 up to 40 bytes before the end is flipped; the signature and
    // header at the start stay intact, so the image header reads and the window opens before
    // decoding fails.
    for (qsizetype i = 60; i < bytes.size() - 40; i += 97) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    file.seek(0);
    file.write(bytes);
    file.close();
    register_document("damaged.aois", document_json({}, media_json("damaged.png", 300, 200)));

    preview_aoi(&main_, QString("damaged.aois"));
    // The error comes from decoding after the window has opened, so the test waits for the message
    // rather than calling open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts_.calls_of("error").empty(); }, 20000));
    const auto shown = prompts_.calls_of("error");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_TRUE(shown[0].text.startsWith("Could not load image: ")) << shown[0].text.toStdString();
    // qWait(0) runs the pending events that close the window, then the deferred deletes are
    // delivered, so the deleted window no longer appears among main_'s children.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(windows().empty());
}

// --- the window ---------------------------------------------------------------

TEST_F(PreviewTest, WindowIsMaximisedAndScalesA900By700ImageTo540By420) {
    // Worked scale: 800 x 600 less 80 and 180 leaves 720 x 420; min(1, 720 / 900, 420 / 700) gives
    // 0.6, so the picture is shown at 540 x 420 and vertex (900, 700) lands at (540, 420).
    PreviewWindow* window = open_with({aoi_json("\"A\"", {{0, 0}, {900, 0}, {900, 700}})}, 900, 700);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Preview - a.aois (v2.2)");
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    // The offscreen screen is 800 x 600: available area 720 x 420.
    ASSERT_EQ(window->size(), QSize(800, 600));
    EXPECT_DOUBLE_EQ(window->current_scale(), 0.6);
    EXPECT_EQ(window->current_img_disp().size(), QSize(540, 420));
    EXPECT_EQ(window->bg_id()->image().size(), QSize(540, 420));
    EXPECT_EQ(window->overlay().polygon_ids()[0]->polygon().at(2), QPointF(540, 420));

    const auto buttons = window->findChildren<QPushButton*>();
    // Exactly three push buttons, left to right: export, fit, arrange.
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(window->export_button()->text(), "Export Image");
    EXPECT_EQ(window->fit_button()->text(), "Fit to Window");
    EXPECT_EQ(window->arrange_button()->text(), "Arrange Labels");
    EXPECT_LT(window->export_button()->x(), window->fit_button()->x());
    EXPECT_LT(window->fit_button()->x(), window->arrange_button()->x());
    EXPECT_EQ(window->status_line()->text(), "");
    EXPECT_EQ(window->view()->backgroundBrush().color(), QColor(Qt::black));
    EXPECT_EQ(window->view()->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(window->view()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->view()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(PreviewTest, SmallImageStaysUnresampledAndFitToWindowRightAfterOpeningChangesNothing) {
    // 600 x 400 fits within the 720 x 420 available area, so the scale is 1.0 and the picture is
    // shown without resampling.
    write_image(scratch_ / "small.png", 600, 400);
    register_document("s.aois",
                      document_json({aoi_json("\"A\"", kTriangle)}, media_json("small.png", 600, 400)));
    PreviewWindow* window = open("s.aois");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->current_scale(), 1.0);
    // The cache key identifies the image data, so an equal key after the fit shows that the same
    // picture was kept and not drawn again.
    const qint64 picture = window->current_img_disp().cacheKey();
    const QGraphicsItem* label = window->overlay().label_data()[0]->text;
    // Drag the label: a refit that changed the scale would put it back.
    press_and_move(window, {10, 10}, {{40, 0}});
    release(window, {50, 10});

    // The scale is still 1.0, so the fit rebuilds nothing: the same label item remains, at its
    // dragged position.
    window->fit_button()->click();
    EXPECT_EQ(window->current_scale(), 1.0);
    EXPECT_EQ(window->current_img_disp().cacheKey(), picture);
    ASSERT_EQ(window->overlay().label_data().size(), 1u);
    EXPECT_EQ(window->overlay().label_data()[0]->text, label);
    EXPECT_EQ(label->pos(), QPointF(50, 10));
}

TEST_F(PreviewTest, FitToWindowAfterAScaleChangeRedrawsAndDiscardsDrags) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", kTriangle)}, 900, 700);
    ASSERT_NE(window, nullptr);
    // At scale 0.6 the triangle's anchor is (6, 6); a 100-pixel drag is far enough for a leader
    // line.
    press_and_move(window, {6, 6}, {{100, 0}});
    release(window, {106, 6});
    ASSERT_NE(window->overlay().label_data()[0]->line, nullptr);

    // Available area 1120 x 820 at this size gives min(1120 / 900, 820 / 700) above 1, so the
    // scale is capped at 1.0.
    window->resize(1200, 1000);  // a larger window fits the whole image: scale 1.0, never above
    window->fit_button()->click();
    EXPECT_EQ(window->current_scale(), 1.0);
    EXPECT_EQ(window->current_img_disp().size(), QSize(900, 700));
    // The new scale redraws the overlay: no leader line is left, and the label is back on its
    // anchor (10, 10) at full scale.
    EXPECT_EQ(stacking(window), (std::vector<std::string>{"bg_image", "aoi1", "label_bg1", "label1"}));
    EXPECT_EQ(window->overlay().label_data()[0]->text->pos(), QPointF(10, 10));
}

TEST_F(PreviewTest, AoisScaleFromMediaSpaceUnlessMediaSizeIsMissingOrZero) {
    struct Case {
        std::string media;
        double expected_x;
    };
    // AOI vertex (200, 50) in a 200 x 100 picture shown at scale 1.0. A width of 400 maps x by 200
    // / 400, giving 100; a width of 0, null or missing leaves media coordinates as they are,
    // giving 200. The height is always 100, so y stays 50.
    const Case cases[] = {
        {"{\"File\": \"m.png\", \"Width\": 400, \"Height\": 100}", 100},
        {"{\"File\": \"m.png\", \"Width\": 0, \"Height\": 100}", 200},
        {"{\"File\": \"m.png\", \"Width\": null, \"Height\": 100}", 200},
        {"{\"File\": \"m.png\", \"Height\": 100}", 200},
    };
    write_image(scratch_ / "m.png", 200, 100);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        const std::string name = "m" + std::to_string(n++) + ".aois";
        register_document(name, document_json({aoi_json("\"A\"", {{200, 50}, {0, 0}})}, c.media));
        PreviewWindow* window = open(name);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->overlay().polygon_ids()[0]->polygon().at(0), QPointF(c.expected_x, 50));
    }
}

// --- overlay ------------------------------------------------------------------

TEST_F(PreviewTest, LabelsSitOnTheVertexAverageWithTheirNameText) {
    // Anchors are vertex averages: the unnamed square at 100..110 x 0..10 gives (105, 5) and the
    // label "Unnamed". Names that are not strings show as compact JSON text, so [1, true] becomes
    // "[1,true]". The AOI with no vertices and the one with no key frames draw nothing, which
    // leaves five labels.
    PreviewWindow* window = open_with({
        aoi_json("\"Face\"", kTriangle),
        aoi_json("", {{100, 0}, {110, 0}, {110, 10}, {100, 10}}),
        aoi_json("12", {{0, 50}, {10, 50}}),
        aoi_json("2.5", {{0, 60}, {10, 60}}),
        aoi_json("[1, true]", {{0, 70}, {10, 70}}),
        aoi_json("\"Empty\"", {}),
        "{\"Name\": \"NoFrames\", \"KeyFrames\": []}",
    });
    ASSERT_NE(window, nullptr);
    const auto& labels = window->overlay().label_data();
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(window->overlay().polygon_ids().size(), 5u);
    const std::pair<QString, QPointF> expected[] = {
        {"Face", {10, 10}}, {"Unnamed", {105, 5}}, {"12", {5, 50}}, {"2.5", {5, 60}}, {"[1,true]", {5, 70}},
    };
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i]->text->text(), expected[i].first);
        EXPECT_EQ(labels[i]->text->pos(), expected[i].second);
        EXPECT_EQ(labels[i]->centroid, expected[i].second);
        EXPECT_EQ(labels[i]->line, nullptr);
    }
    // Only the picture and the five polygons with their labels: the empty and
    // frameless AOIs drew nothing.
    EXPECT_EQ(window->scene()->items().size(), 1 + 5 * 3);
}

TEST_F(PreviewTest, LabelBackgroundIsTheTextBoxWithPadInLabelBackgroundColour) {
    // Set before opening, because the overlay style is read when the window opens.
    set_setting("label_bg_color", "#123456");
    PreviewWindow* window =
        open_with({aoi_json("\"Face\"", kTriangle), aoi_json("\"\"", {{100, 50}, {120, 50}})});
    ASSERT_NE(window, nullptr);
    const LabelRecord& label = *window->overlay().label_data()[0];
    const QRectF text = label.text->sceneBoundingRect();
    const int pad = window->overlay().style().pad;
    // An empty name has no text box: its background is the bare pad around the anchor.
    EXPECT_EQ(window->overlay().label_data()[1]->bg->points(), rounded_rect_points(110, 50, 110, 50, 4, 5));
    EXPECT_EQ(pad, 4);
    const auto points = label.bg->points();
    EXPECT_EQ(points, rounded_rect_points(text.left(), text.top(), text.right(), text.bottom(), 4, 5));
    // The background is the text box grown by the pad on each side, so its width is the text width
    // plus 8.
    EXPECT_DOUBLE_EQ(label.bg->sceneBoundingRect().width(), text.width() + 2 * pad);
    EXPECT_EQ(label.bg->brush().color(), QColor("#123456"));
    EXPECT_EQ(label.bg->pen().style(), Qt::NoPen);
}

TEST_F(PreviewTest, OutlineDashAndFillFollowTheSettingsTakenAtOpening) {
    struct Case {
        bool fill;
        std::string aoi_style, line_style;
        bool outline_dashed, line_dashed;
    };
    // Each case opens a new document (s0, s1, s2), so each window reads its own settings when it
    // opens.
    const Case cases[] = {
        {true, "solid", "solid", false, false},
        {false, "dotted", "solid", true, false},
        {true, "solid", "dotted", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        set_setting("aoi_fill", c.fill);
        set_setting("aoi_line_style", c.aoi_style);
        set_setting("aoi_line_width", 3);
        set_setting("aoi_line_color", "#00ff00");
        PreviewWindow* window =
            open_with({aoi_json("\"A\"", kTriangle)}, 200, 100, "s" + std::to_string(n++));
        ASSERT_NE(window, nullptr);
        // Changes after opening do not reach the open window's outlines...
        set_setting("aoi_line_color", "blue");
        const QGraphicsPolygonItem* polygon = window->overlay().polygon_ids()[0];
        EXPECT_EQ(polygon->pen().color(), QColor("#00ff00"));
        EXPECT_EQ(polygon->pen().width(), 3);
        if (c.outline_dashed) {
            // Qt counts dashes in pen widths: 2 pixels on, 2 off at width 3.
            EXPECT_EQ(polygon->pen().dashPattern(), (QList<qreal>{2.0 / 3, 2.0 / 3}));
        } else {
            EXPECT_EQ(polygon->pen().style(), Qt::SolidLine);
        }
        // The fill, when on, is a Dense4Pattern brush in the outline colour.
        EXPECT_EQ(polygon->brush().style(), c.fill ? Qt::Dense4Pattern : Qt::NoBrush);
        if (c.fill) {
            EXPECT_EQ(polygon->brush().color(), QColor("#00ff00"));
        }

        // ...while the leader line reads "line_style" and "line_width" at every step.
        set_setting("line_style", c.line_style);
        set_setting("line_width", 1);
        // A 20-pixel move from the anchor (10, 10) passes 10 pixels and creates the line without
        // releasing, so the pen is read during the drag.
        press_and_move(window, {10, 10}, {{20, 0}});
        const QGraphicsLineItem* line = window->overlay().label_data()[0]->line;
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->pen().width(), 1);
        EXPECT_EQ(line->pen().color(), QColor("#00ff00"));
        if (c.line_dashed)
            EXPECT_EQ(line->pen().dashPattern(), (QList<qreal>{2.0, 2.0}));
        else
            EXPECT_EQ(line->pen().style(), Qt::SolidLine);
        // Released so the next case starts with no button held.
        release(window, {30, 10});
    }
}

TEST_F(PreviewTest, StackingOrderAfterDrawingAndAfterADrag) {
    PreviewWindow* window =
        open_with({aoi_json("\"A\"", kTriangle), aoi_json("\"B\"", {{100, 0}, {130, 0}, {100, 30}})});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(stacking(window), (std::vector<std::string>{"bg_image", "aoi1", "label_bg1", "label1", "aoi2",
                                                          "label_bg2", "label2"}));

    // The first step past 10 pixels puts the line where the background was,
    // then raises the label; the next step settles the line beneath it.
    press_and_move(window, {10, 10}, {{20, 0}});
    EXPECT_EQ(stacking(window), (std::vector<std::string>{"bg_image", "aoi1", "leader1", "aoi2", "label_bg2",
                                                          "label2", "label_bg1", "label1"}));
    // The pointer is now 50 pixels from the anchor: the line is taken out of the spot where the
    // old background was and placed just below the raised label.
    QTest::mouseMove(window->view()->viewport(), viewport_point(window, {10, 10}) + QPoint(30, 40));
    EXPECT_EQ(stacking(window), (std::vector<std::string>{"bg_image", "aoi1", "aoi2", "label_bg2", "label2",
                                                          "leader1", "label_bg1", "label1"}));
    release(window, {40, 50});

    // Another label's drag leaves the first one's line beneath the first label.
    press_and_move(window, {110, 10}, {{0, 30}, {0, 40}});
    EXPECT_EQ(stacking(window), (std::vector<std::string>{"bg_image", "aoi1", "aoi2", "leader1", "label_bg1",
                                                          "label1", "leader2", "label_bg2", "label2"}));
    release(window, {110, 50});

    // Saving an edit keeps the line directly beneath its label's background.
    const QPoint first = viewport_point(window, {40, 50});
    QTest::mouseClick(window->view()->viewport(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(window->view()->viewport(), Qt::LeftButton, {}, first);
    ASSERT_EQ(window->overlay().open_editors().size(), 1u);
    window->overlay().open_editors()[0]->save_button()->click();
    EXPECT_EQ(stacking(window), (std::vector<std::string>{"bg_image", "aoi1", "aoi2", "leader1", "label_bg1",
                                                          "label1", "leader2", "label_bg2", "label2"}));
}

TEST_F(PreviewTest, LeaderLineAppearsOnlyBeyondTenPixelsAndFollowsTheLabel) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", kTriangle)});
    ASSERT_NE(window, nullptr);
    const LabelRecord& label = *window->overlay().label_data()[0];

    // (3, 4) is 5 pixels away and (6, 8) exactly 10, so the text follows to (16, 18) but no line
    // appears: the line needs more than 10 pixels.
    press_and_move(window, {10, 10}, {{3, 4}, {6, 8}});
    EXPECT_EQ(label.text->pos(), QPointF(16, 18));
    EXPECT_EQ(label.line, nullptr) << "exactly 10 pixels draws no line";

    // (7, 8) is about 10.6 pixels away, so the line runs from the anchor (10, 10) to the text at
    // (17, 18).
    QTest::mouseMove(window->view()->viewport(), viewport_point(window, {10, 10}) + QPoint(7, 8));
    ASSERT_NE(label.line, nullptr);
    EXPECT_EQ(label.line->line(), QLineF(QPointF(10, 10), QPointF(17, 18)));
    // The background travels with the text.
    const QRectF text = label.text->sceneBoundingRect();
    // The background's first point is the text box grown by the pad of 4, moved 5 along the top
    // edge by the rounded corner.
    EXPECT_EQ(label.bg->points()[0], QPointF(text.left() - 4 + 5, text.top() - 4));

    QTest::mouseMove(window->view()->viewport(), viewport_point(window, {10, 10}) + QPoint(6, 8));
    EXPECT_EQ(label.line, nullptr) << "back within 10 pixels removes the line";
    // With the line gone only the picture, the polygon, the background and the text remain.
    EXPECT_EQ(window->scene()->items().size(), 4);
    release(window, {16, 18});
}

TEST_F(PreviewTest, PressingOnTheBackgroundMarginDragsTheLabel) {
    PreviewWindow* window = open_with({aoi_json("\"Face\"", kTriangle)});
    ASSERT_NE(window, nullptr);
    const LabelRecord& label = *window->overlay().label_data()[0];
    const QRectF text = label.text->sceneBoundingRect();
    // 2.5 pixels right of the text lies within the pad of 4, so the press lands on the background
    // and not on the text.
    const QPointF margin(text.right() + 2.5, 10);  // inside the background, outside the text
    ASSERT_EQ(window->scene()->itemAt(margin, QTransform()), label.bg);

    press_and_move(window, margin, {{50, 30}});
    // The text moves from (10, 10) by (50, 30) to (60, 40), about 58 pixels from the anchor, so a
    // line appears.
    EXPECT_EQ(label.text->pos(), QPointF(60, 40));
    EXPECT_NE(label.line, nullptr);
    release(window, margin + QPointF(50, 30));

    // The pointer leaving the label mid-drag does not lose it.
    press_and_move(window, {60, 40}, {{200, 0}, {210, 0}});
    // After the first 200-pixel step the pointer is no longer over the label, yet the drag goes on
    // and the text ends 210 pixels right at (270, 40).
    EXPECT_EQ(label.text->pos(), QPointF(270, 40));
}

TEST_F(PreviewTest, ScrollRegionFollowsTheItemsAsALabelMovesOutAndBack) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", {{20, 20}, {50, 20}, {20, 50}})});
    ASSERT_NE(window, nullptr);
    // At opening the view's scroll region is exactly the bounding box of all items.
    const QRectF initial = window->view()->sceneRect();
    EXPECT_EQ(initial, window->scene()->itemsBoundingRect());

    press_and_move(window, {30, 30}, {{400, 300}});
    EXPECT_EQ(window->view()->sceneRect(), window->scene()->itemsBoundingRect());
    // The label was moved by (400, 300) from its anchor (30, 30), so the region grows to include
    // it.
    EXPECT_GT(window->view()->sceneRect().right(), 430);
    QTest::mouseMove(window->view()->viewport(), viewport_point(window, {30, 30}));
    // Moving the label back over its anchor shrinks the region back to its first size.
    EXPECT_EQ(window->view()->sceneRect(), initial);
    release(window, {30, 30});
}

TEST_F(PreviewTest, EditedTextWidensTheBackgroundKeepingThePadAndOtherClosesDiscard) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", kTriangle)});
    ASSERT_NE(window, nullptr);
    LabelRecord& label = *window->overlay().label_data()[0];
    QWidget* viewport = window->view()->viewport();
    const QPoint at = viewport_point(window, {10, 10});
    const double narrow = label.bg->sceneBoundingRect().width();

    // A single click followed by a double click opens the editor for the label under the pointer.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    auto editors = window->overlay().open_editors();
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0]->windowTitle(), "Edit Label");
    EXPECT_EQ(editors[0]->parentWidget(), window);
    EXPECT_EQ(editors[0]->entry()->text(), "A");
    editors[0]->entry()->setText("A much longer label");
    editors[0]->save_button()->click();
    // Delivers the deferred delete of the closed editor, so it no longer counts as open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(window->overlay().open_editors().empty());
    EXPECT_EQ(label.text->text(), "A much longer label");
    const QRectF text = label.text->sceneBoundingRect();
    EXPECT_GT(text.width(), narrow);
    // The saved text is re-centred on (10, 10) and the background rebuilt with the pad of 4 on
    // both sides.
    EXPECT_DOUBLE_EQ(label.bg->sceneBoundingRect().left(), text.left() - 4);
    EXPECT_DOUBLE_EQ(label.bg->sceneBoundingRect().right(), text.right() + 4);
    EXPECT_EQ(label.text->pos(), QPointF(10, 10)) << "the text stays centred";

    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    editors = window->overlay().open_editors();
    ASSERT_EQ(editors.size(), 1u);
    editors[0]->entry()->setText("discarded");
    // Closing without saving leaves the text as it was.
    editors[0]->close();
    EXPECT_EQ(label.text->text(), "A much longer label");

    // Empty text is allowed; the background keeps its last shape.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    editors = window->overlay().open_editors();
    ASSERT_EQ(editors.size(), 1u);
    editors[0]->entry()->clear();
    editors[0]->save_button()->click();
    EXPECT_EQ(label.text->text(), "");
    // The right edge is compared with the text box of the longer label: after an empty save the
    // background keeps that width.
    EXPECT_DOUBLE_EQ(label.bg->sceneBoundingRect().right(), text.right() + 4);
}

TEST_F(PreviewTest, AnEditWindowLeftOpenAcrossARefitCannotTouchTheDeletedLabel) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", kTriangle)}, 900, 700);
    ASSERT_NE(window, nullptr);
    // At scale 0.6 the triangle's anchor is (6, 6).
    const QPoint at = viewport_point(window, {6, 6});
    QTest::mouseClick(window->view()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(window->view()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(window->overlay().open_editors().size(), 1u);
    QPointer<LabelEditDialog> editor = window->overlay().open_editors()[0];

    window->resize(1200, 1000);
    // The scale changes from 0.6 to 1.0, so every label is rebuilt; the editor tied to the old
    // label is deleted with it, and the new label has the text from the file.
    window->fit_button()->click();
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(window->overlay().label_data()[0]->text->text(), "A");
}

// --- wheel --------------------------------------------------------------------

void turn_wheel(QWidget* viewport, int delta, Qt::KeyboardModifiers modifiers = {}) {
    // A vertical angle delta at viewport point (50, 50); 120 is one notch on the usual wheel, and
    // a negative value turns toward the user, which scrolls down. sendEvent delivers the event at
    // once.
    const QPointF at(50, 50);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

TEST_F(PreviewTest, WheelScrollsThePreviewUnderThePointerOnlyByTenthsOfTheView) {
    // An AOI far beyond the picture makes the scroll region larger than the view.
    const std::vector<std::string> aois{aoi_json("\"Far\"", {{3000, 3000}, {3010, 3000}, {3000, 3010}})};
    PreviewWindow* first = open_with(aois, 200, 100, "first");
    PreviewWindow* second = open_with(aois, 200, 100, "second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    QScrollBar* vertical = first->view()->verticalScrollBar();
    QScrollBar* horizontal = first->view()->horizontalScrollBar();
    const int v0 = vertical->value(), h0 = horizontal->value();
    // One notch scrolls a tenth of the viewport's height, or a tenth of its width with Shift held.
    const int v_unit = first->view()->viewport()->height() / 10;
    const int h_unit = first->view()->viewport()->width() / 10;
    const int other_v = second->view()->verticalScrollBar()->value();

    turn_wheel(first->view()->viewport(), -240);  // two notches toward the user: down
    EXPECT_EQ(vertical->value(), v0 + 2 * v_unit);
    turn_wheel(first->view()->viewport(), 120);
    EXPECT_EQ(vertical->value(), v0 + v_unit);
    turn_wheel(first->view()->viewport(), -120, Qt::ShiftModifier);
    EXPECT_EQ(horizontal->value(), h0 + h_unit);
    EXPECT_EQ(vertical->value(), v0 + v_unit);

    // A touchpad's small deltas add up to a notch.
    for (int i = 0; i < 3; ++i) turn_wheel(first->view()->viewport(), -30);
    EXPECT_EQ(vertical->value(), v0 + v_unit);
    turn_wheel(first->view()->viewport(), -30);
    EXPECT_EQ(vertical->value(), v0 + 2 * v_unit);

    // Each window keeps its own scroll position; the second uses the same unit because both
    // windows are maximised to the same size.
    EXPECT_EQ(second->view()->verticalScrollBar()->value(), other_v);
    turn_wheel(second->view()->viewport(), -120);
    EXPECT_EQ(second->view()->verticalScrollBar()->value(), other_v + v_unit);
    EXPECT_EQ(vertical->value(), v0 + 2 * v_unit);

    // Over the view's own scroll bar the unit is the same.
    turn_wheel(vertical, -120);
    EXPECT_EQ(vertical->value(), v0 + 3 * v_unit);
}

// --- export -------------------------------------------------------------------

TEST_F(PreviewTest, ExportButtonWritesTheAnnotatedPicture) {
    // One triangle inside a 200 x 100 picture, with its top edge at y 40 from x 100 to 150.
    PreviewWindow* window = open_with({aoi_json("\"A\"", {{100, 40}, {150, 40}, {150, 90}})}, 200, 100);
    ASSERT_NE(window, nullptr);
    const auto out = scratch_ / "out.png";
    prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
    window->export_button()->click();

    const auto asked = prompts_.calls_of("save_file");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Export Preview");
    // Text before the "|" is the default extension, after it the filters.
    EXPECT_EQ(asked[0].text,
              ".png|PNG files (*.png);;JPG files (*.jpg;*.jpeg);;SVG files (*.svg);;PDF files (*.pdf)");
    const auto told = prompts_.calls_of("information");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, "Export");
    EXPECT_EQ(told[0].text, "Image exported successfully.");

    QImage image(QString::fromStdString(out.string()));
    ASSERT_FALSE(image.isNull());
    const QRectF bounds = window->scene()->itemsBoundingRect();
    // The export covers every item, not just the picture, so its size is the items' bounding box,
    // and picture pixel (x, y) lies at (x, y) minus the box's top-left corner.
    EXPECT_EQ(image.size(), QSize(int(bounds.width()), int(bounds.height())));
    const QPoint origin(int(-bounds.left()), int(-bounds.top()));
    EXPECT_EQ(image.pixelColor(origin + QPoint(10, 10)), QColor(0, 128, 0));
    // The outline's colour sits on the polygon's top edge.
    EXPECT_EQ(image.pixelColor(origin + QPoint(110, 40)).red(), 255);
}

TEST_F(PreviewTest, ExportCancelledWritesNothingAndAFailedSaveIsReported) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", kTriangle)});
    ASSERT_NE(window, nullptr);
    // With no queued answer the save dialog is cancelled, so only the dialog call is recorded.
    window->export_button()->click();
    EXPECT_EQ(prompts_.calls().size(), 1u) << "a cancelled dialog says nothing more";

    prompts_.clear_calls();
    prompts_.next_save_file.push_back(
        QString::fromStdString((scratch_ / "no such folder" / "out.png").string()));
    window->export_button()->click();
    const auto errors = prompts_.calls_of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Export Error");
    EXPECT_TRUE(errors[0].text.startsWith("Failed to export image: ")) << errors[0].text.toStdString();
    EXPECT_TRUE(prompts_.calls_of("information").empty());
}

// The dialog asks before replacing a file; the files the picture comes from,
// and those the program keeps, are refused whatever the answer.
TEST_F(PreviewTest, ExportNeverReplacesTheStimulusTheAoiFileOrTheProgramsFiles) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", kTriangle)});
    ASSERT_NE(window, nullptr);
    // Files in the scratch directory that share their names with the settings file and the
    // program's log.
    test::write_file(scratch_ / "config.json", "{}");
    test::write_file(scratch_ / "aoi_tool.log", "");
    // The stimulus's bytes are kept so the end of the test can show it was not touched.
    const std::string stimulus = test::read_file(scratch_ / "a.aois.png");
    // Another file of the batch, whose stimulus lies beside it.
    std::filesystem::create_directories(scratch_ / "other");
    test::write_file(scratch_ / "other" / "b.png", "other stimulus");
    // Registered only, not written to disk: a stimulus beside another document in the registry is
    // refused as well, even though this window does not show it.
    register_preview_document("b.aois", std::make_shared<AoiDocument>(R"({"Media": {"File": "b.png"}})",
                                                                      scratch_ / "other" / "b.aois"));
    const struct {
        std::string name;
        QString what;
    } cases[] = {{"a.aois.png", "the stimulus image"},
                 {"a.aois", "the AOI file"},
                 {"config.json", "the settings file"},
                 {"aoi_tool.log", "the program's log"},
                 {"other/b.png", "the stimulus image of an analysed AOI file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.clear_calls();
        prompts_.next_save_file.push_back(QString::fromStdString((scratch_ / c.name).string()));
        window->export_button()->click();
        const auto errors = prompts_.calls_of("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].title, "Export Error");
        // The whole text is compared, so each refusal must name what it would replace.
        EXPECT_EQ(errors[0].text, "Failed to export image: it would replace " + c.what);
        EXPECT_TRUE(prompts_.calls_of("information").empty());
    }
    EXPECT_EQ(test::read_file(scratch_ / "a.aois.png"), stimulus);
    EXPECT_EQ(test::read_file(scratch_ / "config.json"), "{}");
    EXPECT_EQ(test::read_file(scratch_ / "other" / "b.png"), "other stimulus");
}

// A named pipe chosen in the dialog, whatever the format, is refused with the
// export's error and stays a pipe that nothing opened.
TEST_F(PreviewTest, ExportRefusesAPipeAndLeavesIt) {
    PreviewWindow* window = open_with({aoi_json("\"A\"", kTriangle)});
    ASSERT_NE(window, nullptr);
    for (const char* name : {"pipe.png", "pipe.svg"}) {
        SCOPED_TRACE(name);
        // A named pipe in the scratch directory; pipe.opened() reports whether anything opened it.
        const test::FifoGuard pipe(scratch_ / name);
        prompts_.clear_calls();
        prompts_.next_save_file.push_back(QString::fromStdString(pipe.path().string()));
        window->export_button()->click();
        const auto errors = prompts_.calls_of("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].title, "Export Error");
        EXPECT_EQ(errors[0].text.toStdString(), "Failed to export image: " + pipe.path().string() +
                                                    ": it is a named pipe, not a regular file");
        EXPECT_TRUE(prompts_.calls_of("information").empty());
        // The path is still a FIFO after the attempt.
        EXPECT_EQ(std::filesystem::status(pipe.path()).type(), std::filesystem::file_type::fifo);
        EXPECT_FALSE(pipe.opened());
    }
}

TEST_F(PreviewTest, ExportAtDefaultSettingsIsByteForByteTheReference) {
    PreviewWindow* window = open_export_fixture();
    ASSERT_NE(window, nullptr);
    // 320 x 240 fits the available area, so the scale is 1.0 and the export is compared at full
    // size.
    ASSERT_EQ(window->current_scale(), 1.0);
    // Label 1 ("Eye") and label 3 ("Far") are moved, so the reference also covers leader lines.
    drag_label(window, 1, {60, 40});
    drag_label(window, 3, {90, -20});
    for (const char* name : {"export_defaults.png", "export_defaults.jpg"}) {
        SCOPED_TRACE(name);
        const auto out = scratch_ / name;
        prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
        window->export_button()->click();
        ASSERT_EQ(prompts_.calls_of("error").size(), 0u);
        const std::string written = test::read_file(out);
        // Any difference from the fixture is a failure; the bytes written are saved in the
        // artifacts folder for comparison.
        if (written != test::read_file(std::filesystem::path(QO_FIXTURES_DIR) / "preview" / name)) {
            std::filesystem::create_directories(QO_ARTIFACTS_DIR);
            test::write_file(std::filesystem::path(QO_ARTIFACTS_DIR) / name, written);
            ADD_FAILURE() << "differs from the reference; written to " QO_ARTIFACTS_DIR "/" << name;
        }
    }
}

// A figure shows the labels as the preview did: the canvas, rendered as it
// stands, and the PNG export agree over every label's box, with its bold text
// (the default weight), its rounded corners and its border.
TEST_F(PreviewTest, ExportedLabelsLookAsThePreviewShowsThem) {
    set_setting("aoi_fill", false);
    set_setting("aoi_color_mode", "palette");
    // Apart, so that no polygon crosses another AOI's label (the canvas would stack it over).
    PreviewWindow* window =
        open_with({aoi_json("\"Face\"", {{10, 10}, {140, 10}, {140, 90}, {10, 90}}),
                   aoi_json("\"Brand name\"", {{170, 20}, {310, 20}, {310, 80}, {170, 80}}),
                   aoi_json("\"Price\"", {{60, 120}, {260, 120}, {260, 190}, {60, 190}})},
                  320, 200);
    ASSERT_NE(window, nullptr);
    // The default label font is bold; the comparison covers that weight.
    ASSERT_TRUE(window->overlay().style().label_font.bold());
    // Price's label moves 30 pixels down, so a leader line is part of the comparison too.
    drag_label(window, 2, {0, 30});
    ASSERT_NE(window->overlay().label_data()[2]->line, nullptr);
    const QRectF bounds = window->scene()->itemsBoundingRect();
    const auto out = scratch_ / "labels.png";
    prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
    window->export_button()->click();
    const QImage exported =
        QImage(QString::fromStdString(out.string())).convertToFormat(QImage::Format_ARGB32);
    QImage canvas(exported.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Target and source are the same size, so the canvas is drawn one to one, with the export's
    // origin at the items' top-left corner.
    window->scene()->render(&painter, QRectF(QPointF(0, 0), exported.size()),
                            QRectF(bounds.topLeft(), exported.size()));
    painter.end();
    canvas = canvas.convertToFormat(QImage::Format_ARGB32);
    for (const auto& label : window->overlay().label_data()) {
        SCOPED_TRACE(label->text->text().toStdString());
        // Only each label's background box is compared, moved into image coordinates.
        const QRect box = label->bg->sceneBoundingRect().translated(-bounds.topLeft()).toAlignedRect();
        // Glyphs may be smoothed a little differently at another offset within a pixel.
        int differing = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                differing += exported.pixel(x, y) != canvas.pixel(x, y);
        // Fewer than one pixel in twenty may differ within the box.
        EXPECT_LT(differing, box.width() * box.height() / 20) << "of " << box.width() * box.height();
    }
}

// The AOI's JSON with a "Color" member (given as JSON text) put first.
std::string with_color(const std::string& aoi, const std::string& color) {
    // substr(1) drops the AOI's opening brace, so {"Name": ...} becomes {"Color": "#00ff00",
    // "Name": ...}.
    return "{\"Color\": " + color + ", " + aoi.substr(1);
}

// How many pixels of `area` have exactly `colour`.
int pixels_of(const QImage& image, QRect area, QColor colour) {
    // Both edges of `area` are included, as QRect's bottom() and right() are.
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) found += image.pixelColor(x, y) == colour;
    return found;
}

TEST_F(PreviewTest, PaletteAndFileColoursReachTheCanvasAndTheExport) {
    const QColor red(Qt::red), blue(Qt::blue), green(0, 255, 0), navy(0, 0, 128);
    struct Case {
        const char* mode;
        std::vector<QColor> outline;
        std::vector<std::optional<QColor>> border;  // the label box's
    };
    // In "palette" mode the palette colour goes by the AOI's place in the list, whatever "Color"
    // says. In "file" mode "#00ff00" and "Navy" read as colours, while "no colour" does not and
    // gets the single colour (red) with no border. In "single" mode every outline is red and no
    // label has a border.
    const Case cases[] = {
        {"palette",
         {QColor(0xE6, 0x9F, 0x00), QColor(0x56, 0xB4, 0xE9), QColor(0x00, 0x9E, 0x73)},
         {QColor(0xE6, 0x9F, 0x00), QColor(0x56, 0xB4, 0xE9), QColor(0x00, 0x9E, 0x73)}},
        // A colour of its own where "Color" reads as one; the single colours where it does not.
        {"file", {green, red, navy}, {green, std::nullopt, navy}},
        {"single", {red, red, red}, {std::nullopt, std::nullopt, std::nullopt}},
    };
    const std::vector<std::string> aois{
        with_color(aoi_json("\"Alpha\"", {{30, 10}, {80, 10}, {80, 60}, {30, 60}}), "\"#00ff00\""),
        with_color(aoi_json("\"Beta\"", {{100, 10}, {150, 10}, {150, 60}, {100, 60}}), "\"no colour\""),
        with_color(aoi_json("\"Gamma\"", {{170, 10}, {220, 10}, {220, 60}, {170, 60}}), "\"Navy\""),
    };
    // Large enough for text strokes of the full colour: 15 points, 20 pixels.
    set_setting("label_font_family", "DejaVu Sans");
    set_setting("label_font_size", 15);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        set_setting("aoi_color_mode", c.mode);
        PreviewWindow* window = open_with(aois, 300, 120, "c" + std::to_string(n++));
        ASSERT_NE(window, nullptr);
        const auto& overlay = window->overlay();
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(overlay.polygon_ids()[i]->pen().color(), c.outline[i]) << i;
            EXPECT_EQ(overlay.polygon_ids()[i]->brush().color(), c.outline[i]) << i;
            // The text keeps label_font_color, readable on its box whatever the AOI's colour.
            EXPECT_EQ(overlay.label_data()[i]->text->colour(), blue) << i;
            EXPECT_EQ(overlay.label_data()[i]->bg->border(), c.border[i]) << i;
        }
        // On the canvas the border lies inside the box's edge, two pixels wide.
        QImage canvas(300, 120, QImage::Format_ARGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        window->scene()->render(&painter, QRectF(0, 0, 300, 120), QRectF(0, 0, 300, 120));
        painter.end();
        for (std::size_t i = 0; i < 3; ++i) {
            const QRectF box = overlay.label_data()[i]->bg->sceneBoundingRect();
            const int x = static_cast<int>(box.center().x());
            const QColor edge = c.border[i].value_or(Qt::white);
            // The border covers the top two pixel rows inside the box; with no border they are the
            // box's white fill, as is the third row in every case.
            EXPECT_EQ(canvas.pixelColor(x, static_cast<int>(box.top() + 0.5)), edge) << i;
            EXPECT_EQ(canvas.pixelColor(x, static_cast<int>(box.top() + 1.5)), edge) << i;
            EXPECT_EQ(canvas.pixelColor(x, static_cast<int>(box.top() + 2.5)), QColor(Qt::white)) << i;
        }
        // Alpha's anchor is (55, 35); moved down 30, its line passes through (55, 45), the pixel
        // checked in the export below.
        drag_label(window, 0, {0, 30});
        ASSERT_NE(overlay.label_data()[0]->line, nullptr);
        EXPECT_EQ(overlay.label_data()[0]->line->pen().color(), c.outline[0]);

        const auto out = scratch_ / (std::string(c.mode) + ".png");
        prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
        window->export_button()->click();
        const QImage image =
            QImage(QString::fromStdString(out.string())).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(300, 120));  // nothing beyond the picture
        const int lefts[] = {30, 100, 170};
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(image.pixelColor(lefts[i] + 25, 10), c.outline[i]) << i;  // the top edge
        EXPECT_EQ(image.pixelColor(55, 45), c.outline[0]);                      // the leader line
        // Blue text pixels are looked for around each label: Alpha's below its rectangle after the
        // drag, the others within theirs.
        EXPECT_GT(pixels_of(image, QRect(20, 50, 70, 30), blue), 0);
        EXPECT_GT(pixels_of(image, QRect(95, 20, 60, 30), blue), 0);
        EXPECT_GT(pixels_of(image, QRect(165, 20, 60, 30), blue), 0);
        if (c.border[1]) {
            EXPECT_GT(pixels_of(image, QRect(85, 10, 80, 50), *c.border[1]), 20);
        }
    }
}

TEST_F(PreviewTest, OriginalExportScaleGivesTheStimulusOwnSizeInEveryFormat) {
    set_setting("export_scale", "original");
    // A 900 x 700 stimulus shown at 0.6, AOIs in a media space twice its size.
    write_image(scratch_ / "big.png", 900, 700);
    // Media space 1800 x 1400 is twice the 900 x 700 picture, so in picture pixels the vertices
    // are halved, e.g. (333, 201) becomes (166.5, 100.5); on screen they are scaled by 0.6 again.
    const std::vector<QPointF> media{{333, 201}, {1201, 201}, {1201, 777}, {333, 777}};
    register_document("big.aois",
                      document_json({aoi_json("\"Face\"", media)}, media_json("big.png", 1800, 1400)));
    PreviewWindow* window = open("big.aois");
    ASSERT_NE(window, nullptr);
    ASSERT_DOUBLE_EQ(window->current_scale(), 0.6);
    std::vector<QPointF> vertices;
    for (const QPointF& p : media) vertices.push_back(p * 0.5);

    for (const char* name : {"big.png", "big.jpg", "big.svg", "big.pdf"}) {
        SCOPED_TRACE(name);
        const auto out = scratch_ / (std::string("out_") + name);
        const QString path = QString::fromStdString(out.string());
        prompts_.next_save_file.push_back(path);
        window->export_button()->click();
        ASSERT_TRUE(prompts_.calls_of("error").empty());
        const QByteArray bytes = QByteArray::fromStdString(test::read_file(out));
        QImage drawn;
        // SVG is checked through its viewBox, its one embedded PNG and its outline path, then
        // drawn; PDF is drawn to an image; PNG and JPEG are read directly.
        switch (export_format(path)) {
            case ExportFormat::svg: {
                const test::SvgContent svg = test::read_svg(bytes);
                ASSERT_TRUE(svg.well_formed);
                EXPECT_EQ(svg.view_box, "0 0 900 700");
                EXPECT_EQ(svg.images, QStringList({"900 x 700 data:image/png;base64"}));
                // The PNG's vertices: media coordinates scaled to the stimulus.
                EXPECT_TRUE(test::has_outline(svg.line_paths, vertices));
                drawn = test::render_svg(bytes);
                break;
            }
            case ExportFormat::pdf:
                drawn = test::render_pdf(path);
                break;
            default:
                drawn = QImage(path);
                // The outline's top edge, in red (JPEG blurs it a little).
                EXPECT_GT(drawn.pixelColor(vertices[0].toPoint() + QPoint(100, 0)).red(), 160);
                EXPECT_LT(drawn.pixelColor(vertices[0].toPoint() + QPoint(100, 0)).green(), 90);
        }
        EXPECT_EQ(drawn.size(), QSize(900, 700));
    }

    // "display" keeps the canvas's size.
    set_setting("export_scale", "display");
    const auto out = scratch_ / "shown.png";
    prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
    window->export_button()->click();
    // "display" writes the canvas's size, 540 x 420 at scale 0.6.
    EXPECT_EQ(QImage(QString::fromStdString(out.string())).size(), QSize(540, 420));
}

TEST_F(PreviewTest, VectorExportsEmbedTheWholeStimulusLosslesslyAtEitherScale) {
    // A 1920 x 1080 stimulus shown at 0.375, every pixel its own.
    QImage stimulus(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < stimulus.height(); ++y)
        for (int x = 0; x < stimulus.width(); ++x)
            stimulus.setPixel(x, y, qRgb(x % 251, y % 241, (x * 7 + y * 13) % 256));
    ASSERT_TRUE(stimulus.save(QString::fromStdString((scratch_ / "hd.png").string())));
    register_document("hd.aois", document_json({aoi_json("\"Face\"", {{300, 200}, {900, 200}, {900, 700}})},
                                               media_json("hd.png", 1920, 1080)));
    PreviewWindow* window = open("hd.aois");
    ASSERT_NE(window, nullptr);
    ASSERT_DOUBLE_EQ(window->current_scale(), 0.375);

    const struct {
        const char* scale;
        const char* name;
        QSize page;
    } cases[] = {
        {"display", "hd.svg", QSize(720, 405)},
        {"display", "hd.pdf", QSize(720, 405)},
        {"original", "hd_original.svg", QSize(1920, 1080)},
        {"original", "hd_original.pdf", QSize(1920, 1080)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_setting("export_scale", c.scale);
        const QString path = QString::fromStdString((scratch_ / c.name).string());
        prompts_.next_save_file.push_back(path);
        window->export_button()->click();
        ASSERT_TRUE(prompts_.calls_of("error").empty());
        std::vector<QImage> embedded;
        if (export_format(path) == ExportFormat::svg) {
            const QByteArray bytes = QByteArray::fromStdString(test::read_file(path.toStdString()));
            EXPECT_EQ(test::read_svg(bytes).view_box,
                      QString("0 0 %1 %2").arg(c.page.width()).arg(c.page.height()));
            embedded = test::svg_embedded_images(bytes);
        } else {
            EXPECT_EQ(test::render_pdf(path).size(), c.page);
            embedded = test::pdf_embedded_images(path);
        }
        // The page size follows export_scale, yet every case embeds a single full 1920 x 1080
        // image equal to the stimulus pixel for pixel.
        ASSERT_EQ(embedded.size(), 1u);
        ASSERT_EQ(embedded[0].size(), stimulus.size());
        EXPECT_TRUE(embedded[0].convertToFormat(QImage::Format_RGB32) == stimulus)
            << "not the stimulus's own pixels";
    }
}

// The label box (white) and the text ink inside it, in an export whose picture has no white.
std::pair<QRect, QRect> label_box_and_ink(const QImage& image) {
    // The box is the bounding rectangle of every pure white pixel, which is only the label
    // background when the picture is green and unfilled. Ink is any pixel inside it whose blue
    // exceeds its red by more than 40, the blue text.
    QRect box, ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(Qt::white)) box |= QRect(x, y, 1, 1);
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > c.red() + 40) ink |= QRect(x, y, 1, 1);
        }
    return {box, ink};
}

TEST_F(PreviewTest, ExportTakesTheFontSizeAndItsPadTogetherAfterAChange) {
    set_setting("label_font_family", "DejaVu Sans");
    set_setting("aoi_fill", false);
    PreviewWindow* window = open_with({aoi_json("\"Face\"", {{20, 20}, {180, 20}, {180, 80}, {20, 80}})});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->overlay().style().pad, 4);
    // Changed after opening: the canvas keeps size 10 with pad 4, while the export reads 20, whose
    // pad is 9.
    set_setting("label_font_size", 20);  // after opening: the canvas keeps 10, the export reads 20
    const auto out = scratch_ / "font.png";
    prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
    window->export_button()->click();
    const auto [box, ink] = label_box_and_ink(QImage(QString::fromStdString(out.string())));
    ASSERT_FALSE(ink.isEmpty());
    // The pad of size 20 (9) on either side of the text's line, not the canvas's 4.
    const QRectF line = label_text_box(label_font("DejaVu Sans", 20, true), "Face");
    // The box should be the text line at 20 points plus 9 on each side, within 2 pixels of
    // rounding.
    EXPECT_NEAR(box.width(), line.width() + 2 * 9, 2);
    EXPECT_NEAR(box.height(), line.height() + 2 * 9, 2);
    EXPECT_GE(ink.height(), 17);  // capitals of a 20-point font
}

TEST_F(PreviewTest, ArrangeLabelsSeparatesCrowdedLabelsStablyUntilARefit) {
    // Twelve small AOIs whose centres lie 10 pixels apart, shown at 0.6.
    std::vector<std::string> aois;
    for (int i = 0; i < 12; ++i) {
        // The grid is four by three with centres at 300..330 x 250..270 in media pixels, 6 pixels
        // apart at scale 0.6, so the labels overlap from the start.
        const QPointF c(300 + (i % 4) * 10, 250 + (i / 4) * 10);
        aois.push_back(
            aoi_json("\"AOI " + std::to_string(i + 1) + "\"",
                     {c + QPointF(-4, -4), c + QPointF(4, -4), c + QPointF(4, 4), c + QPointF(-4, 4)}));
    }
    PreviewWindow* window = open_with(aois, 900, 700);
    ASSERT_NE(window, nullptr);
    const auto& labels = window->overlay().label_data();
    const auto boxes = [&labels] {
        std::vector<QRectF> out;
        for (const auto& label : labels) out.push_back(label->bg->sceneBoundingRect());
        return out;
    };
    const auto positions = [&labels] {
        std::vector<QPointF> out;
        for (const auto& label : labels) out.push_back(label->text->pos());
        return out;
    };
    ASSERT_GT(count_overlapping(boxes()), 10);

    window->arrange_button()->click();
    EXPECT_EQ(count_overlapping(boxes()), 0);
    EXPECT_EQ(window->status_line()->text(), "");
    int lines = 0;
    for (const auto& label : labels) {
        const double dist = std::hypot(label->text->pos().x() - label->centroid.x(),
                                       label->text->pos().y() - label->centroid.y());
        // After arranging, a label has a leader line exactly when it sits more than 10 pixels from
        // its anchor.
        EXPECT_EQ(label->line != nullptr, dist > 10) << label->text->text().toStdString();
        lines += label->line != nullptr;
        // Nothing lands over another AOI's centre (one on the box's edge shows).
        const QRectF box = label->bg->sceneBoundingRect();
        for (const auto& other : labels) {
            const QPointF c = other->centroid;
            // Strict comparisons, so an anchor lying on a box's edge is allowed.
            EXPECT_FALSE(c.x() > box.left() && c.x() < box.right() && c.y() > box.top() &&
                         c.y() < box.bottom());
        }
    }
    EXPECT_GT(lines, 5);
    EXPECT_EQ(window->view()->sceneRect(), window->scene()->itemsBoundingRect());

    // A second press finds every label in place already.
    const std::vector<QPointF> arranged = positions();
    window->arrange_button()->click();
    // A second arrange moves nothing, so the arrangement is stable.
    EXPECT_EQ(positions(), arranged);

    // A drag afterwards works as before.
    const QPointF from = labels[5]->text->pos();
    press_and_move(window, from, {{20, 15}});
    release(window, from + QPointF(20, 15));
    EXPECT_EQ(labels[5]->text->pos(), from + QPointF(20, 15));

    // "Fit to Window" at a new scale puts every label back on its anchor.
    window->resize(1200, 1000);
    // The scale changes from 0.6 to 1.0, so the overlay is redrawn and each label goes back to its
    // anchor without a line.
    window->fit_button()->click();
    ASSERT_EQ(window->current_scale(), 1.0);
    for (const auto& label : window->overlay().label_data()) {
        EXPECT_EQ(label->text->pos(), label->centroid);
        EXPECT_EQ(label->line, nullptr);
    }
}

TEST_F(PreviewTest, ArrangeLabelsCountsThoseWithoutAFreePlaceInTheStatusLine) {
    // Twelve long names in a 200 x 60 picture: no room for them all.
    std::vector<std::string> aois;
    for (int i = 0; i < 12; ++i)
        aois.push_back(aoi_json("\"A rather long label " + std::to_string(i) + "\"",
                                {{90.0 + i, 25}, {110.0 + i, 25}, {110.0 + i, 35}}));
    PreviewWindow* window = open_with(aois, 200, 60);
    ASSERT_NE(window, nullptr);
    window->arrange_button()->click();
    std::vector<QRectF> boxes;
    for (const auto& label : window->overlay().label_data()) boxes.push_back(label->bg->sceneBoundingRect());
    const int overlapping = count_overlapping(boxes);
    EXPECT_GT(overlapping, 1);
    // The status line reports exactly the number count_overlapping gives for the final boxes.
    EXPECT_EQ(window->status_line()->text(), QString("%1 labels still overlap").arg(overlapping));
    // The 200 x 60 picture was already at scale 1.0, so the fit changes nothing and the status
    // line keeps its message.
    window->resize(1200, 1000);  // no new scale at 200 x 60: the refit changes nothing
    window->fit_button()->click();
    EXPECT_FALSE(window->status_line()->text().isEmpty());
}

TEST_F(PreviewTest, AccuracyMarginsShowOnlyWhenAskedAndReachTheExportOnlyThen) {
    // Without an accuracy there is nothing to show.
    PreviewWindow* plain = open_with({aoi_json("\"A\"", {{20, 20}, {60, 20}, {60, 60}})}, 200, 100, "p.aois");
    ASSERT_NE(plain, nullptr);
    // With no accuracy settings the margins check box is hidden.
    EXPECT_FALSE(plain->margins_box()->isVisibleTo(plain));

    // 1920 x 1080 px of 0.2765625 mm at 600 mm: 1° spans about 38 px at the centre.
    set_setting(kScreenWidthPx, 1920);
    set_setting(kScreenHeightPx, 1080);
    set_setting(kScreenWidthMm, 531.0);
    set_setting(kScreenHeightMm, 298.6875);
    set_setting(kViewingDistanceMm, 600.0);
    set_setting(kTrackerAccuracyDeg, 1.0);
    // A and B are narrow and 10 px apart; C is large and far from both.
    PreviewWindow* window = open_with({aoi_json("\"A\"", {{20, 20}, {60, 20}, {60, 60}, {20, 60}}),
                                       aoi_json("\"B\"", {{70, 20}, {110, 20}, {110, 60}, {70, 60}}),
                                       aoi_json("\"C\"", {{300, 20}, {550, 20}, {550, 280}, {300, 280}})},
                                      600, 300);
    ASSERT_NE(window, nullptr);
    QCheckBox* box = window->margins_box();
    EXPECT_TRUE(box->isVisibleTo(window));
    EXPECT_EQ(box->text(), "Show accuracy margins");
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(window->overlay().margin_items().empty());

    struct Exported {
        QImage image;
        QRectF bounds;
    };
    // Each export goes through the dialog to a new file, and the items' bounding box is taken with
    // it to find the image origin.
    const auto exported = [&](const std::string& name) {
        const auto out = scratch_ / name;
        prompts_.next_save_file.push_back(QString::fromStdString(out.string()));
        window->export_button()->click();
        return Exported{QImage(QString::fromStdString(out.string())), window->scene()->itemsBoundingRect()};
    };
    const Exported without = exported("without.png");
    box->setChecked(true);
    const auto& items = window->overlay().margin_items();
    ASSERT_EQ(items.size(), 3u);
    // Index order follows the AOIs: A and B are dashed, C has no outline.
    EXPECT_EQ(items[0]->pen().style(), Qt::DashLine);  // flagged: narrower, and within accuracy of B
    EXPECT_EQ(items[1]->pen().style(), Qt::DashLine);
    EXPECT_EQ(items[2]->pen().style(), Qt::NoPen);
    // Under the polygons, over the picture.
    EXPECT_LT(items[2]->zValue(), window->overlay().polygon_ids()[0]->zValue());
    EXPECT_GT(items[2]->zValue(), window->bg_id()->zValue());
    const Exported with = exported("with.png");
    ASSERT_FALSE(without.image.isNull());
    // The margins reach past the picture: the export grows with them.
    EXPECT_LT(with.bounds.left(), without.bounds.left());
    EXPECT_GT(with.image.width(), without.image.width());

    // 10 media px left of C, in its band; C's centre, outside it.
    const double scale = window->current_scale();
    const auto pixel = [&](const Exported& e, double x, double y) {
        // Media coordinates are scaled to the scene and then moved by the export's origin; at 600
        // x 300 the scale is 1.0.
        return e.image.pixelColor(int(x * scale - e.bounds.left()), int(y * scale - e.bounds.top()));
    };
    // Media x 290 is 10 pixels left of C's edge at 300, inside its margin band; x 425 is C's
    // middle, which the margin item does not cover.
    EXPECT_NE(pixel(with, 290, 150), pixel(without, 290, 150));
    EXPECT_EQ(pixel(with, 425, 150), pixel(without, 425, 150));

    box->setChecked(false);
    EXPECT_TRUE(window->overlay().margin_items().empty());
    // With the margins removed the export matches the first one byte for byte in pixels.
    EXPECT_EQ(exported("again.png").image, without.image);
}

// A plain test with no fixture, so it sets the store directly and resets it to defaults at the end
// for the tests after it.
TEST(OverlayStyleTest, FontSizesAndWidthsTheDialogsDoNotLimitStayDrawable) {
    struct Case {
        int size;
        int point_size;
        int pad;
    };
    // A size of 0 or below is drawn at 1 point with pad 3; sizes 10 and 20 keep their point size,
    // with pads 4 and 9.
    for (const Case c : {Case{10, 10, 4}, Case{0, 1, 3}, Case{-20, 1, 3}, Case{20, 20, 9}}) {
        set_setting("label_font_size", c.size);
        const OverlayStyle style = overlay_style_from_settings();
        EXPECT_EQ(style.label_font.pointSize(), c.point_size) << c.size;
        EXPECT_EQ(style.pad, c.pad) << c.size;
    }
    reset_settings_to_defaults();
}

// With "key_frames" "all" a slider steps through the key frames and the
// polygons follow; AOIs without the frame drop out, colours stay, and the
// export draws the frame shown. With "first" there is no slider.
TEST_F(PreviewTest, KeyFrameSliderRedrawsThePolygonsOfTheFrameShown) {
    // "Ball" has two key frames, at 0 and 0.5 seconds; "Goal" has one.
    const std::string moving = R"({"Name": "Ball", "KeyFrames": [
        {"Seconds": 0, "Vertices": [{"X": 10, "Y": 10}, {"X": 30, "Y": 10}, {"X": 30, "Y": 30}]},
        {"Seconds": 0.5, "Vertices": [{"X": 50, "Y": 20}, {"X": 90, "Y": 20}, {"X": 90, "Y": 60}]}]})";
    const std::string still = aoi_json("\"Goal\"", {{150, 10}, {190, 10}, {190, 50}});
    PreviewWindow* first = open_with({moving, still});
    ASSERT_NE(first, nullptr);
    // Under the default "first" setting the window has no slider.
    EXPECT_EQ(first->key_frame_slider(), nullptr);
    first->close();

    set_setting(kKeyFrames, std::string("all"));
    // A second name, so this window does not reuse the first one's document and picture.
    PreviewWindow* window = open_with({moving, still}, 200, 100, "b.aois");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->key_frame_slider(), nullptr);
    // The slider runs from 0 to 1, one step per key frame.
    EXPECT_EQ(window->key_frame_slider()->maximum(), 1);
    EXPECT_EQ(window->key_frame_label()->text(), QString::fromUtf8("Key frame 1 of 2 \u00b7 0.0 s"));
    const auto sources = [window] { return window->overlay().polygons_at(1, 1); };
    ASSERT_EQ(sources().size(), 2u);
    // Index [0][1] is the second vertex of the first polygon drawn: Ball's (30, 10) in frame 0.
    EXPECT_EQ(sources()[0][1], QPointF(30, 10));

    window->key_frame_slider()->setValue(1);
    EXPECT_EQ(window->key_frame(), 1u);
    EXPECT_EQ(window->key_frame_label()->text(), QString::fromUtf8("Key frame 2 of 2 \u00b7 0.5 s"));
    // At frame 1 "Goal" has no key frame and drops out, and Ball's second vertex is (90, 20).
    ASSERT_EQ(sources().size(), 1u) << "the still AOI has no second frame";
    EXPECT_EQ(sources()[0][1], QPointF(90, 20));
    // The export is built from the frame shown, so only Ball's polygon and label remain.
    const ExportScene scene = window->overlay().export_scene();
    ASSERT_EQ(scene.polygons.size(), 1u);
    ASSERT_EQ(scene.labels.size(), 1u);
    EXPECT_EQ(scene.labels[0].text, "Ball");
}

}  // namespace
}  // namespace qo
