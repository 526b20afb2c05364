// The main window in a real X window (Xvfb, xcb platform) after a batch that
// skipped files and a sort: what the window system shows, read back from the
// screen. The screenshots stay in the build folder for a look.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "app_log.h"
#include "arrow_direction.h"
#include "fake_prompts.h"
#include "main_window.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "shared_state.h"
#include "test_data.h"

namespace qo {
namespace {

namespace fs = std::filesystem;

// Reads the window's pixels from the screen through its native window id, so the check sees what
// the window system actually shows rather than what the widget would render on its own.
QImage grab(QWidget& window) { return window.screen()->grabWindow(window.winId()).toImage(); }

// How many pixels of `area` differ from its top-left pixel.
int marked_pixels(const QImage& shot, const QRect& area) {
    // The top-left pixel is taken as the background colour. QRect's right and bottom edges are
    // inclusive, so a 20×10 area checks 200 pixels.
    const QColor ground = shot.pixelColor(area.topLeft());
    int marked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shot.pixelColor(x, y) != ground) ++marked;
    return marked;
}

// How many pixels differ between two areas of the same size.
int differing_pixels(const QImage& shot, const QRect& a, const QRect& b) {
    // `b` is walked with `a`'s width and height, so it must be at least as large as `a`.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (shot.pixelColor(a.topLeft() + QPoint(x, y)) != shot.pixelColor(b.topLeft() + QPoint(x, y)))
                ++differing;
    return differing;
}

TEST(MainWindowRealWindow, ShowsTheSortArrowAndTheSkippedFilesLineOnScreen) {
    // Static because QApplication keeps using `argc` and `argv` for its whole lifetime.
    static int argc = 1;
    static char name[] = "main_window_real_window_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The screen grabs are only meaningful under X through xcb, so any other platform fails here.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    fs::create_directories(QO_ARTIFACTS_DIR);
    test::ScratchDir scratch;
    test::FakePrompts prompts;
    // The log lives in the scratch folder, which is where the skipped files' error lines are
    // written.
    open_log(scratch / "aoi_tool.log");
    reset_settings_to_defaults();
    const auto write = [&](const std::string& file, const std::string& content) {
        test::write_file(scratch / file, content);
        return QString::fromStdString((scratch / file).string());
    };

    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // One valid file with three AOIs (three rows) and two files the batch skips, one unparsable
    // and one without media. The skipped line and the list both count these two.
    prompts.next_open_files.push_back({write("study.aois", test::square_aois_document({30, 10, 20})),
                                       write("broken.aois", "{not json"),
                                       write("no_media.aois", R"({"Aois": [{"Name": "a"}]})")});
    prompts.next_save_file.push_back(QString::fromStdString((scratch / "out.xlsx").string()));
    QTest::mouseClick(&window.select_button(), Qt::LeftButton);
    // Waits up to 20 s for the batch thread to finish, then delivers the queued results before the
    // rows are counted.
    ASSERT_TRUE(QTest::qWaitFor([] { return !BatchRunner::instance().running(); }, 20000));
    QCoreApplication::processEvents();
    ASSERT_EQ(window.table().row_count(), 3);

    QHeaderView* header = window.table_view().horizontalHeader();
    // The arrow sits in the sorted heading's right end; the other headings' ends are bare alike.
    const auto heading_end = [&](int section) {
        // Returns a strip in window coordinates, 20 px wide and as tall as the header, ending 4 px
        // before the section's right edge. For example, a section ending at viewport x 300 gives x
        // 276 to 295.
        const QPoint origin = header->viewport()->mapTo(&window, QPoint(0, 0));
        const int right = header->sectionViewportPosition(section) + header->sectionSize(section);
        return QRect(origin + QPoint(right - 24, 0), QSize(20, header->height()));
    };
    // Each click waits for the screen to show its change, then reads the arrow:
    // up for ascending, down for descending.
    QImage shot = grab(window);
    // The first click on column 2 sorts ascending (expected +1); the second sorts descending
    // (expected −1).
    for (const int direction : {1, -1}) {
        const QImage before = shot;
        const QPoint at(header->sectionViewportPosition(2) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        // Grabs the screen again every 20 ms until the arrow strip differs from the previous shot.
        // The loop has no timeout of its own.
        while (shot = grab(window), shot.copy(heading_end(2)) == before.copy(heading_end(2)))
            QTest::qWait(20);
        EXPECT_EQ(test::arrow_direction(shot.copy(heading_end(2)), shot.copy(heading_end(1))), direction);
        if (direction == 1) {
            ASSERT_TRUE(shot.save(QO_ARTIFACTS_DIR "/main_window_sorted_ascending.png"));
        }
    }

    ASSERT_TRUE(shot.save(QO_ARTIFACTS_DIR "/main_window_skipped.png"));
    // After the descending sort, the sorted heading's end differs from a bare one, while the two
    // unsorted headings' ends match exactly: the arrow appears in one place only.
    EXPECT_GT(differing_pixels(shot, heading_end(2), heading_end(1)), 8);
    EXPECT_EQ(differing_pixels(shot, heading_end(0), heading_end(1)), 0);

    QLabel& line = window.skipped_label();
    ASSERT_TRUE(line.isVisible());
    const QRect line_area(line.mapTo(&window, QPoint(0, 0)), line.size());
    EXPECT_GT(marked_pixels(shot, line_area), 50);  // the text is drawn
    // The skipped-files line must sit above the progress bar.
    EXPECT_LT(line_area.top(), window.progress_bar().mapTo(&window, QPoint(0, 0)).y());

    // A click on "Show" opens the list as a window of its own.
    const int text_width = QFontMetrics(line.font()).horizontalAdvance("2 files skipped \u2014 Show");
    QTest::mouseClick(&line, Qt::LeftButton, {},
                      QPoint((line.width() + text_width) / 2 - 8, line.height() / 2));
    QWidget* list_window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : window.findChildren<QWidget*>())
                if (w->isWindow() && w->windowTitle() == "Skipped Files") list_window = w;
            return list_window != nullptr;
        },
        5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list_window));
    // Gives the list window time to draw its text before it is grabbed.
    QTest::qWait(300);
    const QImage list_shot = grab(*list_window);
    ASSERT_TRUE(list_shot.save(QO_ARTIFACTS_DIR "/skipped_files_list.png"));
    auto* list = list_window->findChild<QPlainTextEdit*>("skipped_files");
    ASSERT_NE(list, nullptr);
    // One line per skipped file, so two.
    EXPECT_EQ(list->toPlainText().split('\n').size(), 2);
    const QRect list_area(list->viewport()->mapTo(list_window, QPoint(0, 0)), list->viewport()->size());
    EXPECT_GT(marked_pixels(list_shot, list_area), 100);
    prompts.clear_calls();

    // "Methods…" shows the batch's text, drawn on the screen.
    ASSERT_TRUE(window.methods_button().isVisible());
    QTest::mouseClick(&window.methods_button(), Qt::LeftButton);
    QWidget* methods_window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : window.findChildren<QWidget*>())
                if (w->isWindow() && w->windowTitle() == "Methods") methods_window = w;
            return methods_window != nullptr;
        },
        5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(methods_window));
    auto* methods = methods_window->findChild<QPlainTextEdit*>("methods_text");
    ASSERT_NE(methods, nullptr);
    const QRect text_area(methods->viewport()->mapTo(methods_window, QPoint(0, 0)),
                          methods->viewport()->size());
    QImage methods_shot = grab(*methods_window);
    // Polls until at least 500 pixels of the text area differ from its background, meaning the
    // text has been drawn. There is no timeout here.
    while (marked_pixels(methods_shot, text_area) < 500) {
        QTest::qWait(20);
        methods_shot = grab(*methods_window);
    }
    ASSERT_TRUE(methods_shot.save(QO_ARTIFACTS_DIR "/methods_window.png"));
    EXPECT_TRUE(methods->toPlainText().startsWith("AOI sizes were computed with Quorrel - Ostrelle version"));

    // "How is Surface Area Calculated?": the formula text, then the figures' explanations.
    QTest::mouseClick(&window.info_button(), Qt::LeftButton);
    QWidget* info_window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : window.findChildren<QWidget*>())
                if (w->isWindow() && w->windowTitle() == "Polygon Area Calculation") info_window = w;
            return info_window != nullptr;
        },
        5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(info_window));
    // The whole window is measured, and 2000 marked pixels is the threshold for counting the
    // formula and explanations as drawn.
    const QRect info_area(QPoint(0, 0), info_window->size());
    QImage info_shot = grab(*info_window);
    while (marked_pixels(info_shot, info_area) < 2000) {
        QTest::qWait(20);
        info_shot = grab(*info_window);
    }
    ASSERT_TRUE(info_shot.save(QO_ARTIFACTS_DIR "/how_is_window.png"));
}

}  // namespace
}  // namespace qo
