// One preview in a real X window (Xvfb, xcb platform): what the window system
// shows, read back from the screen, not from Qt's own rendering.

#include <gtest/gtest.h>
#include <QApplication>
#include <QGraphicsScene>
#include <QScreen>
#include <QTest>

#include "fake_prompts.h"
#include "preview_aoi.h"
#include "preview_window.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "shared_state.h"

namespace qo {
namespace {

TEST(PreviewRealWindow, ShowsPictureOutlinesAndADraggedLabelOnScreen) {
    // argc and argv are static because QApplication uses them for as long as it lives, past the
    // end of this block.
    static int argc = 1;
    static char name[] = "preview_real_window_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Only under the xcb platform is the screen grab below read from the window system, so other
    // platforms stop here.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    test::ScratchDir scratch;
    test::FakePrompts prompts;
    reset_settings_to_defaults();
    set_setting("aoi_fill", false);

    // Media size equals the picture's size, so AOI vertices map one to one before the display
    // scale.
    QImage stimulus(1200, 900, QImage::Format_RGB32);
    stimulus.fill(QColor(0, 128, 0));
    ASSERT_TRUE(stimulus.save(QString::fromStdString((scratch / "stimulus.png").string())));
    const std::string json =
        R"({"Aois": [{"Name": "Face", "KeyFrames": [{"Vertices": [{"X": 200, "Y": 200}, {"X": 800, "Y": 200},)"
        R"( {"X": 800, "Y": 600}, {"X": 200, "Y": 600}]}]}],)"
        R"( "Media": {"File": "stimulus.png", "Width": 1200, "Height": 900}})";
    test::write_file(scratch / "study.aois", json);
    // The registry entry, not the file on disk, is what preview_aoi looks up by name.
    register_preview_document("study.aois", std::make_shared<AoiDocument>(json, scratch / "study.aois"));

    QWidget main_window;
    main_window.show();
    preview_aoi(&main_window, QString("study.aois"));
    const auto windows = main_window.findChildren<PreviewWindow*>();
    ASSERT_EQ(windows.size(), 1);
    PreviewWindow* window = windows[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The picture arrives once the decoding behind the window ends.
    ASSERT_TRUE(QTest::qWaitFor([window] { return window->picture_ready(); }, 20000));
    EXPECT_TRUE(prompts.calls().empty());
    EXPECT_EQ(window->windowTitle(), "Preview - study.aois (v2.2)");
    EXPECT_GE(window->width(), 800);
    EXPECT_GE(window->height(), 600);
    // The scale follows the size the window really got.
    const QSize available(std::max(600, window->width() - 80), std::max(400, window->height() - 180));
    const double expected = std::min(1.0, std::min(available.width() / 1200.0, available.height() / 900.0));
    EXPECT_DOUBLE_EQ(window->current_scale(), expected);

    // Drag the label well away from its anchor so a leader line shows.
    const LabelRecord& label = *window->overlay().label_data()[0];
    // The anchor is the vertex average (500, 400) times the scale.
    const QPointF anchor = label.centroid;
    QWidget* viewport = window->view()->viewport();
    const QPoint start = window->view()->mapFromScene(anchor);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // Two steps of 60 viewport pixels carry the label far enough from its anchor for a leader
    // line.
    QTest::mouseMove(viewport, start + QPoint(60, 0));
    QTest::mouseMove(viewport, start + QPoint(120, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(120, 0));
    ASSERT_NE(label.line, nullptr);
    // Gives the window system time to repaint before the screen is read.
    QTest::qWait(200);

    const QPixmap shot = window->screen()->grabWindow(window->winId());
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QO_SCREENSHOT_PATH));
    const QImage screen = shot.toImage();
    // The grab covers the whole window, buttons included, so viewport positions are moved by the
    // viewport's offset within it.
    const QPoint view_origin = window->view()->viewport()->mapTo(window, QPoint(0, 0));
    const auto on_screen = [&](QPointF scene_point) {
        return screen.pixelColor(view_origin + window->view()->mapFromScene(scene_point));
    };
    const double s = window->current_scale();
    // (100, 100) lies on the picture outside the AOI, which spans 200..800 by 200..600.
    EXPECT_EQ(on_screen({100 * s, 100 * s}), QColor(0, 128, 0)) << "the picture";
    // 40 pixels below the anchor, inside the outline and clear of the label.
    EXPECT_EQ(on_screen({500 * s, 400 * s + 40}), QColor(0, 128, 0)) << "no fill inside the outline";
    EXPECT_EQ(on_screen({500 * s, 200 * s}), QColor(255, 0, 0)) << "the outline";
    // 30 pixels along the drag direction from the anchor lies on the leader line.
    EXPECT_EQ(on_screen(anchor + QPointF(30, 0)), QColor(255, 0, 0)) << "the leader line";
    // 20 pixels right of the picture's edge is the view's black background.
    EXPECT_EQ(on_screen({1200 * s + 20, 100}), QColor(0, 0, 0)) << "the black canvas";
    EXPECT_EQ(on_screen(label.bg->sceneBoundingRect().topLeft() + QPointF(6, 2)), QColor(255, 255, 255))
        << "the label background";

    // Clears the registry so the document does not reach later tests.
    clear_preview_documents();
}

}  // namespace
}  // namespace qo
