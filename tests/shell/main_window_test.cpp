#include "main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app_log.h"
#include "arrow_direction.h"
#include "atomic_file.h"
#include "fake_prompts.h"
#include "fifo_guard.h"
#include "gui_test_app.h"
#include "last_batch_files.h"
#include "qt_batch_view.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "shared_state.h"
#include "test_data.h"
#include "visual_angle.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::square_aois_document;

using test::ensure_application;

// Runs the event loop until `done` holds or the time is up.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void click_heading_of(QTableView& view, int column) {
    QHeaderView* header = view.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Which way the sort arrow drawn in a heading points (test::arrow_direction):
// the heading as shown against the same heading drawn without its arrow.
int drawn_arrow_direction(QHeaderView& header, int section) {
    const QRect area(header.sectionViewportPosition(section), 0, header.sectionSize(section),
                     header.height());
    const QImage shown = header.viewport()->grab(area).toImage();
    header.setSortIndicatorShown(false);
    const QImage bare = header.viewport()->grab(area).toImage();
    header.setSortIndicatorShown(true);
    return test::arrow_direction(shown, bare);
}

// One column's texts in display order.
QStringList column_texts_of(const ResultsTable& table, int column) {
    QStringList texts;
    for (int r = 0; r < table.row_count(); ++r) texts << table.row_cells(r)[static_cast<std::size_t>(column)];
    return texts;
}

const QString kHeaderLine = "File Name\tAOI Name\tSurface Area (px)\tArea (%)\n";

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        open_log(scratch / "aoi_tool.log");
        reset_settings_to_defaults();
        cancel_event().store(false);
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        BatchRunner::instance().wait();
        QCoreApplication::processEvents();
        window.reset();
        cancel_event().store(false);
        open_log(fs::temp_directory_path() / "qo-shell-ui-test.log");
    }

    QString write(const std::string& name, const std::string& content) {
        const fs::path path = scratch / name;
        fs::create_directories(path.parent_path());
        test::write_file(path, content);
        return QString::fromStdString(path.string());
    }

    // Clicks "Select AOIS Files" with the given answers and waits for the batch to end.
    void run_batch(const QStringList& files, const QString& output) {
        fake.next_open_files.push_back(files);
        fake.next_save_file.push_back(output);
        QTest::mouseClick(&window->select_button(), Qt::LeftButton);
        ASSERT_TRUE(wait_until([] { return !BatchRunner::instance().running(); }));
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->select_button().isEnabled());
    }

    void click_heading(int column) { click_heading_of(window->table_view(), column); }

    QStringList column_texts(int column) const { return column_texts_of(window->table(), column); }

    test::ScratchDir scratch;
    test::FakePrompts fake;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, StartsWithTheDesignedLayoutFontsAndStates) {
    EXPECT_EQ(window->windowTitle(), "Quorrel - Ostrelle v2.2");
    EXPECT_EQ(window->size(), QSize(980, 780));
    EXPECT_EQ(window->header_label().text(), "Quorrel - Ostrelle v2.2");
    EXPECT_EQ(window->header_label().font().family(), "Arial");
    EXPECT_EQ(window->header_label().font().pointSize(), 14);
    EXPECT_TRUE(window->header_label().font().bold());
    EXPECT_EQ(window->summary_text(), "Total AOI Coverage: N/A");
    EXPECT_FALSE(window->methods_button().isVisible()) << "no methods before a batch";
    EXPECT_EQ(window->summary_view().font().pointSize(), 10);
    EXPECT_EQ(window->footer_label().font().pointSize(), 8);
    EXPECT_EQ(window->progress_bar().width(), 360);
    EXPECT_EQ(window->progress_bar().value(), 0);

    ResultsView& view = window->table_view();
    EXPECT_FALSE(view.verticalHeader()->isVisible());
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(window->table().row_count(), 0);
    const QStringList titles{"File Name", "AOI Name", "Surface Area (px)", "Area (%)"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(window->table().headerData(c, Qt::Horizontal).toString(), titles[c]);
        EXPECT_EQ(view.horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
    }

    struct ButtonCase {
        QPushButton* button;
        const char* text;
        int point_size;
        bool enabled;
    };
    const ButtonCase buttons[] = {
        {&window->select_button(), "Select AOIS Files", 12, true},
        {&window->cancel_button(), "Cancel Processing", 10, false},
        {&window->copy_button(), "Copy Results", 10, true},
        {&window->preview_button(), "Preview AOI", 10, true},
        {&window->info_button(), "How is Surface Area Calculated?", 10, true},
        {&window->general_settings_button(), "General Settings", 10, true},
        {&window->label_settings_button(), "Label Settings", 10, true},
        {&window->aoi_settings_button(), "AOI Settings", 10, true},
        {&window->about_button(), "About", 10, true},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->font().family(), "Arial");
        EXPECT_EQ(b.button->font().pointSize(), b.point_size);
        EXPECT_EQ(b.button->isEnabled(), b.enabled);
    }
    // Two rows: the first five buttons share a line (centred, so large and small
    // buttons differ by at most a pixel of rounding), the last four the next one.
    auto centre_y = [&](QWidget& w) { return w.mapTo(window.get(), w.rect().center()).y(); };
    EXPECT_NEAR(centre_y(window->select_button()), centre_y(window->info_button()), 1);
    EXPECT_NEAR(centre_y(window->general_settings_button()), centre_y(window->about_button()), 1);
    EXPECT_LT(centre_y(window->info_button()) + window->info_button().height(),
              centre_y(window->general_settings_button()));
}

TEST_F(MainWindowTest, ResizingGrowsOnlyTheTableArea) {
    QWidget* fixed[] = {&window->header_label(), &window->progress_bar(), &window->select_button(),
                        &window->about_button(), &window->footer_label()};
    std::vector<int> heights;
    for (QWidget* w : fixed) heights.push_back(w->height());
    const int table_height = window->table_view().height();

    window->resize(1100, 1000);
    ASSERT_TRUE(wait_until([&] { return window->table_view().height() != table_height; }));
    EXPECT_EQ(window->table_view().height(), table_height + 220);
    for (std::size_t i = 0; i < heights.size(); ++i) EXPECT_EQ(fixed[i]->height(), heights[i]);
    EXPECT_EQ(window->progress_bar().width(), 360);
}

TEST(CellNumberTest, ReadsFloatSyntaxAndNothingElse) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"10.0", 10.0},
        {" 9.5 ", 9.5},
        {"-3", -3.0},
        {"+2e3", 2000.0},
        {"1E-2", 0.01},
        {".5", 0.5},
        {"5.", 5.0},
        {"\t7\n", 7.0},
        {"inf", inf},
        {"-Infinity", -inf},
        {"+INF", inf},
        {"1e999", inf},
        {"-1e999", -inf},
        {"1e-999", 0.0},
        {"0.1", 0.1},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"Face", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
        {"1.2.3", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
        {"--1", std::nullopt},
        {"1 2", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // a non-ASCII digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = cell_number(QString::fromUtf8(c.text));
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
    for (const char* nan_text : {"nan", "NaN", "-nan", " +NAN "}) {
        const auto got = cell_number(QString(nan_text));
        ASSERT_TRUE(got.has_value()) << nan_text;
        EXPECT_TRUE(std::isnan(*got));
    }
}

// Each case fills the table, clicks headings in turn and checks the shown
// order of one column, then that the copy follows it.
TEST_F(MainWindowTest, HeadingClicksSortAndToggleAndCopyFollowsTheOrder) {
    auto row = [](QString file, QString name, QString area, QString percent) {
        return TableCells{file, name, area, percent};
    };
    struct Case {
        const char* what;
        std::vector<TableCells> rows;
        std::vector<int> clicks;
        int column;  // the column whose texts are checked
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"numbers by value, not as text",
         {row("a", "x", "10.0", "1"), row("b", "y", "9.5", "1"), row("c", "z", "100.0", "1")},
         {2},
         2,
         {"9.5", "10.0", "100.0"}},
        {"texts by code point, upper case first",
         {row("apple", "", "", ""), row("Banana", "", "", ""), row("cherry", "", "", "")},
         {0},
         0,
         {"Banana", "apple", "cherry"}},
        {"second click on the same heading reverses, ties in reverse insertion order",
         {row("r0", "", "1.0", ""), row("r1", "", "2.0", ""), row("r2", "", "1.0", ""),
          row("r3", "", "2.0", "")},
         {2, 2},
         0,
         {"r3", "r1", "r2", "r0"}},
        {"equal keys keep insertion order ascending",
         {row("r0", "", "1.0", ""), row("r1", "", "2.0", ""), row("r2", "", "1.0", ""),
          row("r3", "", "2.0", "")},
         {2},
         0,
         {"r0", "r2", "r1", "r3"}},
        {"another column after a toggled one sorts ascending",
         {row("b", "2", "1.0", ""), row("a", "1", "2.0", ""), row("c", "3", "3.0", "")},
         {2, 2, 1},
         1,
         {"1", "2", "3"}},
        {"third click goes back to ascending",
         {row("b", "", "", ""), row("a", "", "", ""), row("c", "", "", "")},
         {0, 0, 0},
         0,
         {"a", "b", "c"}},
        {"mixed column: numbers, nan last among them, then texts",
         {row("", "Face", "", ""), row("", "nan", "", ""), row("", "2", "", ""), row("", "abc", "", ""),
          row("", " 1 ", "", ""), row("", "-inf", "", ""), row("", "inf", "", ""), row("", "1_0", "", "")},
         {1},
         1,
         {"-inf", " 1 ", "2", "inf", "nan", "1_0", "Face", "abc"}},
        {"mixed column descending is the exact reverse",
         {row("", "Face", "", ""), row("", "2", "", ""), row("", "10", "", "")},
         {1, 1},
         1,
         {"Face", "10", "2"}},
        {"code point order beyond the basic plane",
         {row("\xf0\x9f\x98\x80", "", "", ""), row("\xef\xbd\x81", "", "", ""), row("z", "", "", "")},
         {0},
         0,
         {"z", "\xef\xbd\x81", "\xf0\x9f\x98\x80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window = std::make_unique<MainWindow>();  // fresh heading directions
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->replace_rows(c.rows);
        for (const int column : c.clicks) click_heading(column);
        QStringList expected;
        for (const auto& e : c.expected) expected << QString::fromUtf8(e.toUtf8());
        EXPECT_EQ(column_texts(c.column), expected);

        QString copied = kHeaderLine;
        for (int r = 0; r < window->table().row_count(); ++r) {
            if (r > 0) copied += '\n';
            const TableCells& cells = window->table().row_cells(r);
            copied += cells[0] + '\t' + cells[1] + '\t' + cells[2] + '\t' + cells[3];
        }
        QTest::mouseClick(&window->copy_button(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
    }
}

// The heading's arrow shows the last sort, which stays the table's own: the
// header flips its arrow on a click by its own rule, and that must neither
// win nor sort anything.
TEST_F(MainWindowTest, HeadingArrowShowsTheLastSortAndNewRowsClearIt) {
    QHeaderView* header = window->table_view().horizontalHeader();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_FALSE(window->table_view().isSortingEnabled());
    EXPECT_EQ(header->sortIndicatorSection(), -1);

    const std::vector<TableCells> rows{
        {"b", "x", "10.0", ""}, {"a", "y", "9.5", ""}, {"c", "z", "100.0", ""}};
    window->replace_rows(rows);
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    struct Step {
        const char* what;
        int click;  // -1: the rows are replaced, as a batch does
        int section;
        Qt::SortOrder order;
        QStringList files;
    };
    const Step steps[] = {
        {"first click sorts ascending", 2, 2, Qt::AscendingOrder, {"a", "b", "c"}},
        {"second click on it descending", 2, 2, Qt::DescendingOrder, {"c", "b", "a"}},
        {"another column ascending", 0, 0, Qt::AscendingOrder, {"a", "b", "c"}},
        {"back to the first, its own next direction", 2, 2, Qt::AscendingOrder, {"a", "b", "c"}},
        {"new rows come unsorted", -1, -1, Qt::AscendingOrder, {"b", "a", "c"}},
        // The header would start a fresh arrow ascending; the table's next sort is descending.
        {"after new rows the column keeps its next direction", 2, 2, Qt::DescendingOrder, {"c", "b", "a"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.click < 0)
            window->replace_rows(rows);
        else
            click_heading(step.click);
        EXPECT_EQ(header->sortIndicatorSection(), step.section);
        if (step.section >= 0) {
            EXPECT_EQ(header->sortIndicatorOrder(), step.order);
            // Drawn as most readers take it: up for ascending, down for descending.
            EXPECT_EQ(drawn_arrow_direction(*header, step.section),
                      step.order == Qt::AscendingOrder ? 1 : -1);
        }
        EXPECT_EQ(column_texts(0), step.files);
    }
}

TEST_F(MainWindowTest, SelectionFollowsRowsThroughASort) {
    window->replace_rows({{"b", "", "", ""}, {"c", "", "", ""}, {"a", "", "", ""}});
    window->table_view().selectRow(0);  // "b"
    click_heading(0);
    EXPECT_EQ(window->selected_file_name(), QString("b"));
    EXPECT_EQ(window->table_view().selectionModel()->selectedRows().front().row(), 1);
}

TEST_F(MainWindowTest, CopyPutsExactTextOnClipboardByButtonAndByCtrlC) {
    QTest::mouseClick(&window->copy_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kHeaderLine);
    ASSERT_EQ(fake.calls_of("information").size(), 1u);
    EXPECT_EQ(fake.calls_of("information")[0].title, "Copied");
    EXPECT_EQ(fake.calls_of("information")[0].text, "AOI data copied to clipboard.");

    window->replace_rows({{"a.aois", "Face", "100.0", "1.0"}, {"a.aois", "Eyes", "9.5", "0.1"}});
    QGuiApplication::clipboard()->clear();
    window->table_view().setFocus();
    QTest::keyClick(&window->table_view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              kHeaderLine + "a.aois\tFace\t100.0\t1.0\na.aois\tEyes\t9.5\t0.1");
    EXPECT_EQ(fake.calls_of("information").size(), 2u);

    // Names with tabs, line breaks or a leading quote stay one cell each.
    window->replace_rows({{"a.aois", "Face\tleft", "1", "1"},
                          {"a.aois", "two\nlines", "2", "2"},
                          {"a.aois", "\"Logo\" big", "3", "3"},
                          {"a.aois", "say \"hi\"", "4", "4"}});
    QTest::mouseClick(&window->copy_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kHeaderLine +
                                                        "a.aois\t\"Face\tleft\"\t1\t1\n"
                                                        "a.aois\t\"two\nlines\"\t2\t2\n"
                                                        "a.aois\t\"\"\"Logo\"\" big\"\t3\t3\n"
                                                        "a.aois\tsay \"hi\"\t4\t4");
}

TEST_F(MainWindowTest, ABatchFillsTableAndSummaryAndReturnsToIdle) {
    const QString file = write("study/face.aois", square_aois_document({10, 20}));
    const QString empty =
        write("study/none.aois", R"({"Aois": [{"Name": "bad"}], "Media": {"Width": 9, "Height": 9}})");
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    fake.next_open_files.push_back({file});
    fake.next_save_file.push_back(output);
    QTest::mouseClick(&window->select_button(), Qt::LeftButton);
    EXPECT_FALSE(window->select_button().isEnabled());
    EXPECT_TRUE(window->cancel_button().isEnabled());
    ASSERT_TRUE(wait_until([] { return !BatchRunner::instance().running(); }));
    QCoreApplication::processEvents();

    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, "open_files");
    EXPECT_EQ(calls[0].title, "Select AOIS Files");
    EXPECT_EQ(calls[0].text, "AOIS files (*.aois)");
    EXPECT_EQ(calls[1].kind, "save_file");
    EXPECT_EQ(calls[1].title, "Save Excel File");
    EXPECT_EQ(calls[1].text, ".xlsx|Excel files (*.xlsx)");
    EXPECT_EQ(calls[2].kind, "information");
    EXPECT_EQ(calls[2].title, "Success");
    EXPECT_EQ(calls[2].text, "Results saved to " + output);
    EXPECT_EQ(calls[3].kind, "open_with_default_application");
    EXPECT_EQ(calls[3].title, output);

    EXPECT_EQ(column_texts(1), QStringList({"AOI 1", "AOI 2"}));
    EXPECT_EQ(column_texts(2), QStringList({"100.0", "400.0"}));
    EXPECT_EQ(column_texts(3), QStringList({"1.0", "4.0"}));
    EXPECT_EQ(window->summary_text(), "Processed 1 files.\nface.aois: 5.0%\n");
    // "Methods…" appears with the batch's text and opens it in a window.
    ASSERT_TRUE(window->methods_button().isVisible());
    EXPECT_TRUE(window->methods_text().contains(
        "1 AOI file was analysed and none was skipped. 2 AOIs were measured."))
        << window->methods_text().toStdString();
    QTest::mouseClick(&window->methods_button(), Qt::LeftButton);
    QWidget* methods = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isWindow() && w->windowTitle() == "Methods") methods = w;
    ASSERT_TRUE(methods);
    EXPECT_EQ(methods->findChild<QPlainTextEdit*>("methods_text")->toPlainText(), window->methods_text());
    EXPECT_EQ(window->progress_bar().value(), 0);
    EXPECT_EQ(window->progress_bar().maximum(), 1);
    EXPECT_FALSE(window->cancel_button().isEnabled());

    // A file without usable AOIs shows "0%", and a new batch replaces the rows.
    run_batch({empty}, output);
    EXPECT_EQ(window->table().row_count(), 0);
    EXPECT_EQ(window->summary_text(), "Processed 1 files.\nnone.aois: 0%\n");
}

// Ticked in General Settings, the option is saved at once and the next batch
// writes the coverage figures and shows the union on each summary line.
TEST_F(MainWindowTest, CoverageChecksTickedInTheDialogReachTheNextBatch) {
    QTest::mouseClick(&window->general_settings_button(), Qt::LeftButton);
    QWidget* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == "General Settings") dialog = top;
    ASSERT_NE(dialog, nullptr);
    auto* box = dialog->findChild<QCheckBox*>("coverage_checks");
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>("save"), Qt::LeftButton);
    EXPECT_EQ(json::parse(test::read_file(scratch / "config.json"))["coverage_checks"], true);

    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    run_batch({QO_FIXTURES_DIR "/batch/coverage/shapes.aois"}, output);
    EXPECT_EQ(window->summary_text(), "Processed 1 files.\nshapes.aois: 42.0% (union 35.2%)\n");
    const json book = test::read_workbook(output.toStdString());
    EXPECT_EQ(book["sheets"][0]["rows"][0].size(), 6u);
    EXPECT_EQ(book["sheets"][1]["rows"][1], json({"shapes.aois", 42, 35.2, 5.2, 2}));  // 5.25: half to even
}

// The headings the view shows, left to right.
QStringList shown_headings(const QTableView& view) {
    QStringList headings;
    for (int c = 0; c < view.horizontalHeader()->count(); ++c)
        headings << view.model()->headerData(c, Qt::Horizontal).toString();
    return headings;
}

// The table's columns follow the last batch: with coverage checks it also shows
// each AOI's region area and geometry notes, and copies them; without, it is
// the four-column table again.
TEST_F(MainWindowTest, CoverageChecksShowRegionAreaAndGeometryAndCopyEveryShownColumn) {
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    const QString shapes = QO_FIXTURES_DIR "/batch/coverage/shapes.aois";
    set_setting(kCoverageChecks, true);
    run_batch({shapes}, output);
    const QStringList six{"File Name", "AOI Name",         "Surface Area (px)",
                          "Area (%)",  "Region Area (px)", "Geometry"};
    EXPECT_EQ(shown_headings(window->table_view()), six);

    // Sorting the new columns: region areas by value, notes as text (empty first).
    click_heading(4);
    EXPECT_EQ(column_texts(4), QStringList({"0.0", "0.0", "25.0", "50.0", "100.0", "100.0", "100.0", "200.0",
                                            "200.0", "272.0", "1600.0", "1600.0"}));
    click_heading(5);
    EXPECT_EQ(column_texts(5),
              QStringList({"", "", "", "", "", "duplicate name", "duplicate name",
                           "fewer than 3 distinct vertices", "outside the image", "partly outside the image",
                           "self-intersecting", "self-intersecting"}));

    QTest::mouseClick(&window->copy_button(), Qt::LeftButton);
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], six.join('\t'));
    // A bow-tie's plain area is the shoelace's 0; the table says why.
    EXPECT_TRUE(lines.contains("shapes.aois\tBow-tie\t0.0\t0.0\t50.0\tself-intersecting"));
    for (const QString& line : lines) EXPECT_EQ(line.count('\t'), 5) << line.toStdString();

    // The option off again: the four columns and the four-column copy, exactly.
    set_setting(kCoverageChecks, false);
    run_batch({shapes}, output);
    EXPECT_EQ(shown_headings(window->table_view()),
              QStringList({"File Name", "AOI Name", "Surface Area (px)", "Area (%)"}));
    window->table_view().setFocus();
    QTest::keyClick(&window->table_view(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(kHeaderLine));
    EXPECT_TRUE(copied.contains("\nshapes.aois\tBow-tie\t0.0\t0.0\n"));
    EXPECT_EQ(copied.count('\t'), 3 * 13);
}

// With the viewing geometry set, the table shows the sizes in degrees after the
// coverage columns and copies them; the workbook has them and the stimulus's
// extents on its Summary; the summary lines stay as they were.
TEST_F(MainWindowTest, ViewingGeometryAddsSizesInDegreesToTableCopyAndWorkbook) {
    test::write_file(scratch / "a.aois", square_aois_document({10, 40}));
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    set_setting(kCoverageChecks, true);
    set_setting(kScreenWidthPx, 1920);
    set_setting(kScreenHeightPx, 1080);
    set_setting(kScreenWidthMm, 531.0);
    set_setting(kScreenHeightMm, 299.0);
    set_setting(kViewingDistanceMm, 600.0);
    run_batch({QString::fromStdString((scratch / "a.aois").string())}, output);

    EXPECT_EQ(shown_headings(window->table_view()),
              QStringList({"File Name", "AOI Name", "Surface Area (px)", "Area (%)", "Region Area (px)",
                           "Geometry", "Width (°)", "Height (°)", "Solid Angle (deg²)"}));
    const ScreenMapping mapping =
        screen_mapping({1920, 1080, 531, 299, 600, StimulusPlacement::centre}, 100, 100);
    const std::vector<Vertex> square{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    const VisualAngle angle = polygon_visual_angle(square, mapping);
    const auto text = [](double value) {
        return QString::fromStdString(number_text(round_to_places(value, 1)));
    };
    QTest::mouseClick(&window->copy_button(), Qt::LeftButton);
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "a.aois\tAOI 2\t1600.0\t16.0\t1600.0\t\t" + text(angle.width_deg) + "\t" +
                            text(angle.height_deg) + "\t" + text(angle.solid_angle_deg2));
    EXPECT_EQ(window->summary_text(), "Processed 1 files.\na.aois: 17.0% (union 16.0%)\n");

    const json book = test::read_workbook(output.toStdString());
    EXPECT_EQ(book["sheets"][0]["rows"][2][6], round_to_places(angle.solid_angle_deg2, 1));
    const VisualAngle stimulus = stimulus_visual_angle(mapping);
    EXPECT_EQ(book["sheets"][1]["rows"][0],
              json({"Image", "Total AOI Coverage (%)", "Union Coverage (%)", "Overlap (%)",
                    "Outside Image (%)", "Stimulus Width (°)", "Stimulus Height (°)"}));
    EXPECT_EQ(book["sheets"][1]["rows"][1][5], round_to_places(stimulus.width_deg, 1));
    EXPECT_EQ(book["sheets"][1]["rows"][1][6], round_to_places(stimulus.height_deg, 1));
}

// A NUL in a name shows as U+FFFD in the table, its copy and the statistics
// window, as the workbook writes it.
TEST_F(MainWindowTest, ANulInANameShowsAsTheReplacementCharacter) {
    set_setting(kAoiStatistics, true);
    const QString file = write("a.aois", R"({"Aois": [{"Name": "Fa\u0000ce", "KeyFrames": [{"Vertices": )"
                                         R"([{"X": 0, "Y": 0}, {"X": 10, "Y": 0}, {"X": 10, "Y": 10}]}]}], )"
                                         R"("Media": {"Width": 100, "Height": 100}})");
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    run_batch({file}, output);
    const QString shown = QStringLiteral(u"Fa\uFFFDce");
    EXPECT_EQ(column_texts(1), QStringList({shown}));
    QTest::mouseClick(&window->copy_button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kHeaderLine + "a.aois\t" + shown + "\t50.0\t0.5");
    ASSERT_EQ(window->statistics_table().row_count(), 1);
    EXPECT_EQ(window->statistics_table().row_cells(0)[0], shown);
    const json book = test::read_workbook(output.toStdString());
    EXPECT_EQ(book["sheets"][0]["rows"][1][1], shown.toStdString());
}

// A figure that was not computed leaves its cell empty; such cells sort after
// every number, and a second click is the exact reverse.
TEST_F(MainWindowTest, EmptyFigureCellsSortConsistentlyInBothDirections) {
    auto row = [](QString name, QString region) {
        return TableCells{"f.aois", name, "1.0", "1.0", region, region.isEmpty() ? "geometry error" : ""};
    };
    window->replace_rows({row("a", "10.0"), row("b", ""), row("c", "9.5"), row("d", ""), row("e", "nan")},
                         true);
    click_heading(4);
    EXPECT_EQ(column_texts(1), QStringList({"c", "a", "e", "b", "d"}));
    click_heading(4);
    EXPECT_EQ(column_texts(1), QStringList({"d", "b", "e", "a", "c"}));
}

// Calls from a batch thread reach the window in the order they were made,
// even when a run of progress steps is folded into fewer redraws.
TEST_F(MainWindowTest, BatchViewCallsArriveInOrderFromAnotherThread) {
    std::vector<std::pair<int, bool>> seen;  // progress value, Select enabled at that moment
    QObject::connect(&window->progress_bar(), &QProgressBar::valueChanged, window.get(),
                     [&](int value) { seen.emplace_back(value, window->select_button().isEnabled()); });
    QtBatchView view(window.get());
    std::thread batch([&] {
        view.set_buttons(false, true);
        view.set_progress_maximum(1000);
        for (int v = 1; v <= 1000; ++v) view.set_progress_value(v);
        view.set_buttons(true, false);
        view.set_progress_value(0);
        view.show_message(MessageKind::information, "Done", "all posted");
    });
    ASSERT_TRUE(wait_until([&] { return !fake.calls_of("information").empty(); }));
    batch.join();
    QCoreApplication::processEvents();

    ASSERT_GE(seen.size(), 2u) << window->progress_bar().value() << " max "
                               << window->progress_bar().maximum();
    EXPECT_EQ(seen[seen.size() - 2],
              std::make_pair(1000, false));           // last step shown before the buttons changed
    EXPECT_EQ(seen.back(), std::make_pair(0, true));  // and 0 only after them
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
    EXPECT_EQ(window->progress_bar().maximum(), 1000);
}

TEST_F(MainWindowTest, CancelledDialogsStartNothing) {
    QTest::mouseClick(&window->select_button(), Qt::LeftButton);  // open dialog cancelled
    fake.next_open_files.push_back({write("a.aois", square_aois_document({1}))});
    QTest::mouseClick(&window->select_button(), Qt::LeftButton);  // save dialog cancelled
    EXPECT_FALSE(BatchRunner::instance().running());
    EXPECT_TRUE(window->select_button().isEnabled());
    EXPECT_FALSE(window->cancel_button().isEnabled());
    EXPECT_EQ(fake.calls().size(), 3u);  // open, open, save
}

TEST_F(MainWindowTest, FailedWriteKeepsTableSummaryAndSortOrder) {
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    run_batch({write("a.aois", square_aois_document({3, 1, 2}))}, output);
    click_heading(2);
    click_heading(2);  // descending
    const QStringList order = column_texts(2);
    ASSERT_EQ(order, QStringList({"9.0", "4.0", "1.0"}));
    const QString summary = window->summary_text();

    run_batch({write("b.aois", square_aois_document({5}))},
              QString::fromStdString((scratch / "no/such/out.xlsx").string()));
    ASSERT_EQ(fake.calls_of("error").size(), 1u);
    EXPECT_EQ(fake.calls_of("error")[0].title, "Error");
    EXPECT_TRUE(fake.calls_of("error")[0].text.startsWith("Failed to save Excel file: "));
    EXPECT_EQ(column_texts(2), order);
    EXPECT_EQ(window->table_view().horizontalHeader()->sortIndicatorSection(), 2);
    EXPECT_EQ(window->table_view().horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(window->summary_text(), summary);
    EXPECT_EQ(window->progress_bar().value(), 0);
    EXPECT_FALSE(window->cancel_button().isEnabled());
    EXPECT_NE(test::read_file(scratch / "aoi_tool.log").find("ERROR - Failed to save Excel file: "),
              std::string::npos);
}

// The line under the summary, as the user reads it.
QString skipped_line(const QLabel& label) {
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

// Messages of the log's ERROR lines, as the log shows them.
QStringList logged_errors(const fs::path& log) {
    QStringList errors;
    const QString marker = " - ERROR - ";
    for (const QString& line : QString::fromStdString(test::read_file(log)).split('\n'))
        if (const qsizetype at = line.indexOf(marker); at >= 0) errors << line.mid(at + marker.size());
    return errors;
}

// Each skipped file shows up under the summary and in the list "Show" opens,
// in the words of its log line, whatever made the analysis give up on it;
// with nothing skipped the window keeps its usual layout.
TEST_F(MainWindowTest, SkippedFilesAreCountedUnderTheSummaryAndListedWithTheirLogLines) {
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    const QString good = write("good.aois", square_aois_document({10}));
    QLabel& line = window->skipped_label();

    run_batch({good}, output);
    EXPECT_TRUE(line.isHidden());
    {
        // Laid out exactly as a window that never heard of skipped files.
        MainWindow plain;
        plain.set_summary(window->summary_text());
        plain.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
        EXPECT_EQ(plain.progress_bar().geometry(), window->progress_bar().geometry());
        EXPECT_EQ(plain.table_view().geometry(), window->table_view().geometry());
    }

    fs::remove(scratch / "aoi_tool.log");
    open_log(scratch / "aoi_tool.log");
    run_batch({good, write("broken.aois", "{not json")}, output);
    EXPECT_FALSE(line.isHidden());
    EXPECT_EQ(skipped_line(line), "1 file skipped \u2014 Show");

    // Every way a file can be skipped, a name with a line break among them.
    const QString thrown = write("thrown.aois", square_aois_document({1}));
    const QString silent = write("silent.aois", square_aois_document({1}));
    window->set_file_analyser([&](const std::string& path, const AnalysisOptions& options) {
        if (path == thrown.toStdString()) throw std::runtime_error("disk on fire");
        if (path == silent.toStdString()) return std::optional<FileResult>();
        return process_file(path, options);
    });
    const QStringList files{
        good, write("broken.aois", "{not json"), write("no_media.aois", R"({"Aois": [{"Name": "a"}]})"),
        write("line\nbreak.aois", "[]"), thrown, silent,
        QString::fromStdString((scratch / "missing.aois").string()),
        // Logs an ERROR but still gives a result: not skipped.
        write("half.aois", R"({"Aois": [{"Name": "bad"}], "Media": {"Width": 9, "Height": 9}})")};
    fs::remove(scratch / "aoi_tool.log");
    open_log(scratch / "aoi_tool.log");
    run_batch(files, output);
    EXPECT_EQ(skipped_line(line), "6 files skipped \u2014 Show");
    EXPECT_TRUE(
        window->summary_text().startsWith("Processed 2 files.\n"));  // the summary itself is unchanged
    QStringList expected = logged_errors(scratch / "aoi_tool.log");
    expected.removeAll("Invalid AOI structure in file: " + files.last());
    ASSERT_EQ(expected.size(), 6);
    EXPECT_TRUE(
        expected.contains("Invalid AOI file: " + QString::fromStdString(log_escaped(files[3].toStdString())) +
                          " (top level is not an object)"));
    EXPECT_TRUE(expected.contains("Failed to process file: " + thrown + ": disk on fire"));
    EXPECT_TRUE(expected.contains("Skipped file: " + silent));

    // "Show" is a real link: a click on it opens the list, a window of its own.
    const int text_width = QFontMetrics(line.font()).horizontalAdvance(skipped_line(line));
    QTest::mouseClick(&line, Qt::LeftButton, {},
                      QPoint((line.width() + text_width) / 2 - 8, line.height() / 2));
    QWidget* list_window = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isWindow() && w->windowTitle() == "Skipped Files") list_window = w;
        return list_window != nullptr;
    }));
    EXPECT_FALSE(list_window->isModal());
    auto* list = list_window->findChild<QPlainTextEdit*>("skipped_files");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isReadOnly());
    QStringList shown = list->toPlainText().split('\n');
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);

    // A batch that fails keeps the line with its rows; the next one that skips nothing hides it.
    run_batch({good}, QString::fromStdString((scratch / "no/such/out.xlsx").string()));
    EXPECT_EQ(skipped_line(line), "6 files skipped \u2014 Show");
    run_batch({good}, output);
    EXPECT_TRUE(line.isHidden());
    EXPECT_TRUE(window->skipped_files().isEmpty());
}

// A named pipe chosen as the workbook is refused at once, as a failed save,
// before any batch: the controls stay idle, the table as it was, and the pipe
// stays a pipe that nothing opened.
TEST_F(MainWindowTest, APipeChosenAsTheWorkbookIsRefusedBeforeAnyBatch) {
    const test::FifoGuard fifo(scratch / "out.xlsx");
    fake.next_open_files.push_back({write("a.aois", square_aois_document({3}))});
    fake.next_save_file.push_back(QString::fromStdString(fifo.path().string()));
    QTest::mouseClick(&window->select_button(), Qt::LeftButton);
    EXPECT_TRUE(window->select_button().isEnabled());
    EXPECT_FALSE(window->cancel_button().isEnabled());
    ASSERT_TRUE(wait_until([] { return !BatchRunner::instance().running(); }));
    QCoreApplication::processEvents();

    const std::string text = "Failed to save Excel file: cannot write " + fifo.path().string() +
                             ": it is a named pipe, not a regular file";
    const auto errors = fake.calls_of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Error");
    EXPECT_EQ(errors[0].text.toStdString(), text);
    EXPECT_TRUE(fake.calls_of("information").empty());
    EXPECT_EQ(window->summary_text(), "Total AOI Coverage: N/A");
    EXPECT_NE(test::read_file(scratch / "aoi_tool.log").find("ERROR - " + text + "\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(fifo.path()).type(), std::filesystem::file_type::fifo);
    EXPECT_FALSE(fifo.opened());
    // The save dialog came back after the refusal; cancelling it ended the batch.
    EXPECT_EQ(fake.calls_of("save_file").size(), 2u);
}

// After a refused workbook path the save dialog is offered again, and the batch
// runs with the next usable choice: the selection is not lost.
TEST_F(MainWindowTest, ARefusedWorkbookPathOffersTheSaveDialogAgainAndRunsTheBatch) {
    const std::string aois = write("ad01.aois", square_aois_document({3}, "ad01.png")).toStdString();
    test::write_file(scratch / "ad01.png", "stimulus");
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    fake.next_open_files.push_back({QString::fromStdString(aois)});
    fake.next_save_file.push_back(QString::fromStdString((scratch / "ad01.png").string()));
    fake.next_save_file.push_back(QString::fromStdString(aois));
    fake.next_save_file.push_back(output);
    QTest::mouseClick(&window->select_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([] { return !BatchRunner::instance().running(); }));
    QCoreApplication::processEvents();

    const auto errors = fake.calls_of("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].text.toStdString(),
              "Failed to save Excel file: cannot write " + (scratch / "ad01.png").string() +
                  ": it is the stimulus image of one of the AOI files to analyse");
    EXPECT_EQ(errors[1].text.toStdString(),
              "Failed to save Excel file: cannot write " + aois + ": it is one of the AOI files to analyse");
    EXPECT_EQ(fake.calls_of("save_file").size(), 3u);
    EXPECT_EQ(fake.calls_of("open_files").size(), 1u);
    ASSERT_EQ(fake.calls_of("information").size(), 1u);
    EXPECT_EQ(fake.calls_of("information")[0].text, "Results saved to " + output);
    EXPECT_EQ(test::read_file(scratch / "ad01.png"), "stimulus");
    EXPECT_TRUE(std::filesystem::exists(scratch / "out.xlsx"));
    EXPECT_EQ(column_texts(0), QStringList{"ad01.aois"});
}

TEST_F(MainWindowTest, CancelButtonStopsTheBatchAndKeepsThePreviousTable) {
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    run_batch({write("a.aois", square_aois_document({3}))}, output);
    const QStringList before = column_texts(0);

    // The worker that takes held.aois waits there, as on a stalled disk, until released.
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    window->set_file_analyser([&](const std::string& path, const AnalysisOptions& options) {
        if (fs::path(path).filename() == "held.aois") {
            std::unique_lock lock(mutex);
            released_cv.wait(lock, [&] { return released; });
        }
        return process_file(path, options);
    });
    fake.next_open_files.push_back(
        {write("held.aois", square_aois_document({4})), write("b.aois", square_aois_document({4}))});
    fake.next_save_file.push_back(QString::fromStdString((scratch / "second.xlsx").string()));
    QTest::mouseClick(&window->select_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return window->progress_bar().value() == 1; }));  // b.aois done, held waits
    QTest::mouseClick(&window->cancel_button(), Qt::LeftButton);
    EXPECT_TRUE(cancel_event().load());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return !BatchRunner::instance().running(); }));
    QCoreApplication::processEvents();

    ASSERT_EQ(fake.calls_of("information").size(), 2u);
    EXPECT_EQ(fake.calls_of("information")[1].title, "Cancelled");
    EXPECT_EQ(fake.calls_of("information")[1].text, "Processing was cancelled.");
    EXPECT_EQ(column_texts(0), before);
    EXPECT_EQ(window->summary_text(), "Processed 1 files.\na.aois: 0.1%\n");
    EXPECT_TRUE(window->select_button().isEnabled());
    EXPECT_FALSE(window->cancel_button().isEnabled());
    EXPECT_EQ(window->progress_bar().value(), 0);
    EXPECT_FALSE(cancel_event().load());
    EXPECT_FALSE(fs::exists(scratch / "second.xlsx"));
}

TEST_F(MainWindowTest, DroppedAoisFilesStartTheSameBatch) {
    const QString file = write("dropped.aois", square_aois_document({10}));
    const QString other = write("notes.txt", "x");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(other), QUrl::fromLocalFile(file), QUrl("https://example.org/x.aois")});
    EXPECT_EQ(dropped_aois_files(mime.urls()), QStringList({file}));

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    fake.next_save_file.push_back(QString::fromStdString((scratch / "out.xlsx").string()));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(wait_until([&] { return window->table().row_count() == 1; }));
    ASSERT_TRUE(wait_until([] { return !BatchRunner::instance().running(); }));
    EXPECT_EQ(fake.calls_of("open_files").size(), 0u);
    EXPECT_EQ(fake.calls_of("save_file").size(), 1u);

    QMimeData text_only;
    text_only.setUrls({QUrl::fromLocalFile(other)});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text_only, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(MainWindowTest, PreviewTakesTheFirstSelectedRowInDisplayOrder) {
    EXPECT_EQ(window->selected_file_name(), std::nullopt);
    window->replace_rows({{"a", "", "", ""}, {"b", "", "", ""}, {"c", "", "", ""}});
    auto* selection = window->table_view().selectionModel();
    selection->select(window->table().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(window->table().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(window->selected_file_name(), QString("b"));
}

// Where the first row's buttons sit, left to right, as the user sees them.
std::vector<QRect> first_row_geometry(MainWindow& w) {
    std::vector<QRect> shown;
    for (QPushButton* b : {&w.select_button(), &w.cancel_button(), &w.copy_button(), &w.preview_button(),
                           &w.statistics_button(), &w.info_button()})
        if (b->isVisible()) shown.emplace_back(b->mapTo(&w, QPoint(0, 0)), b->size());
    return shown;
}

ResultsView& statistics_view(MainWindow& w) {
    auto* view = w.statistics_window()->findChild<ResultsView*>("statistics_view");
    if (view == nullptr) throw std::runtime_error("no statistics view");
    return *view;
}

QStringList statistics_column(MainWindow& w, int column) {
    return column_texts_of(w.statistics_table(), column);
}

// The window's table is the sheet's: its headings, and where the sheet has a
// figure the same number, where the sheet's cell is empty an empty cell.
void expect_sheet_rows(const json& book, const std::string& name, const ResultsTable& table,
                       const QStringList& headings) {
    const json* sheet = nullptr;
    for (const json& s : book["sheets"])
        if (s["name"] == name) sheet = &s;
    ASSERT_NE(sheet, nullptr) << name;
    const json& rows = (*sheet)["rows"];
    ASSERT_GE(rows.size(), static_cast<std::size_t>(table.row_count()) + 1);
    for (int c = 0; c < headings.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(headings[c].toStdString(), rows[0][c].get<std::string>());
        for (int r = 0; r < table.row_count(); ++r) {
            SCOPED_TRACE(r);
            const QString cell = table.row_cells(r)[static_cast<std::size_t>(c)];
            const json& expected = static_cast<std::size_t>(c) < rows[r + 1].size() ? rows[r + 1][c] : json();
            if (expected.is_null())
                EXPECT_EQ(cell, "");
            else if (expected.is_string())
                EXPECT_EQ(cell.toStdString(), expected.get<std::string>());
            else
                EXPECT_EQ(cell_number(cell), expected.get<double>());
        }
    }
}

// After a batch with "aoi_statistics" the button opens the sheet's table: its
// headers, and where the sheet has a figure the window shows that number, where
// the sheet's cell is empty the window's is too. It sorts and copies as the
// results table does.
TEST_F(MainWindowTest, StatisticsButtonOpensTheSheetsTableSortedAndCopiedLikeTheResults) {
    EXPECT_FALSE(window->statistics_button().isVisible());
    const std::vector<QRect> today = first_row_geometry(*window);
    ASSERT_EQ(today.size(), 5u);
    EXPECT_EQ(today[4].left(), today[3].right() + 1 + 12);  // no gap where the button would be

    set_setting(kAoiStatistics, true);
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    // "AOI 1": 1% and 9% (two files); "AOI 2": 4% in one file only (no SD, no CV).
    run_batch({write("a.aois", square_aois_document({10, 20})), write("b.aois", square_aois_document({30}))},
              output);
    QPushButton& button = window->statistics_button();
    ASSERT_TRUE(button.isVisible());
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), "AOI Statistics");
    EXPECT_EQ(button.font().pointSize(), 10);
    const std::vector<QRect> with = first_row_geometry(*window);
    ASSERT_EQ(with.size(), 6u);
    for (std::size_t i = 1; i < with.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(with[i].left(), with[i - 1].right() + 1 + 12);
        EXPECT_EQ(with[i].center().y(), with[0].center().y());
    }
    EXPECT_EQ(with[4], QRect(button.mapTo(window.get(), QPoint(0, 0)), button.size()));

    QTest::mouseClick(&button, Qt::LeftButton);
    QWidget* opened = window->statistics_window();
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(opened));
    EXPECT_EQ(opened->windowTitle(), "AOI Statistics");
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(window->statistics_window(), opened);  // raised, not opened twice
    ResultsView& view = statistics_view(*window);

    const QStringList headings = shown_headings(view);
    ASSERT_EQ(headings.size(), 18);
    ASSERT_EQ(window->statistics_table().row_count(), 2);
    expect_sheet_rows(test::read_workbook(output.toStdString()), "AOI Statistics", window->statistics_table(),
                      headings);
    const int sd = static_cast<int>(headings.indexOf("SD Area (%)"));
    EXPECT_EQ(statistics_column(*window, sd), QStringList({"5.7", ""}));

    // Numbers by value, the empty cell after them, then the exact reverse.
    click_heading_of(view, sd);
    EXPECT_EQ(statistics_column(*window, 0), QStringList({"AOI 1", "AOI 2"}));
    EXPECT_EQ(drawn_arrow_direction(*view.horizontalHeader(), sd), 1);
    click_heading_of(view, sd);
    EXPECT_EQ(statistics_column(*window, 0), QStringList({"AOI 2", "AOI 1"}));
    EXPECT_EQ(drawn_arrow_direction(*view.horizontalHeader(), sd), -1);
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), sd);

    QString copied = headings.join('\t');
    for (int r = 0; r < window->statistics_table().row_count(); ++r) {
        const TableCells& cells = window->statistics_table().row_cells(r);
        copied += '\n' + QStringList(cells.begin(), cells.end()).join('\t');
    }
    EXPECT_TRUE(
        copied.startsWith("AOI Name\tAOIs\tFiles\tMissing From\tN Area (%)\tMean Area (%)\tSD Area (%)\t"));
    EXPECT_TRUE(copied.contains("\nAOI 2\t1\t1\t1\t1\t4.0\t\t4.0\t4.0\t4.0\t\t1\t400.0\t"));
    fake.clear_calls();
    auto* copy = opened->findChild<QPushButton*>("copy_statistics");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy Statistics");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
    QGuiApplication::clipboard()->clear();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
    ASSERT_EQ(fake.calls_of("information").size(), 2u);
    for (const auto& call : fake.calls_of("information")) {
        EXPECT_EQ(call.title, "Copied");
        EXPECT_EQ(call.text, "AOI data copied to clipboard.");
    }
    // The results table's own copy is untouched by the statistics.
    QTest::mouseClick(&window->copy_button(), Qt::LeftButton);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(kHeaderLine));
}

// The statistics always belong to the rows the table shows: a new batch with the
// option replaces them in the open window, a batch that delivers nothing keeps
// them, and a batch without the option takes the button away and closes the
// window, leaving the row as it was before any statistics.
TEST_F(MainWindowTest, StatisticsFollowTheBatchWhoseRowsTheTableShows) {
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    // The row as a batch without statistics leaves it ("Methods…" shown).
    run_batch({write("z.aois", square_aois_document({5}))}, output);
    const std::vector<QRect> today = first_row_geometry(*window);
    set_setting(kAoiStatistics, true);
    run_batch({write("a.aois", square_aois_document({10}))}, output);
    window->open_statistics_window();
    QPointer<QWidget> opened = window->statistics_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(opened));
    EXPECT_EQ(statistics_column(*window, 0), QStringList({"AOI 1"}));

    run_batch({write("b.aois", square_aois_document({10, 20}))}, output);
    EXPECT_EQ(window->statistics_window(), opened);
    EXPECT_EQ(statistics_column(*window, 0), QStringList({"AOI 1", "AOI 2"}));
    EXPECT_EQ(statistics_column(*window, 5), QStringList({"1.0", "4.0"}));

    set_setting(kAoiStatistics, false);
    run_batch({write("c.aois", square_aois_document({5}))},
              QString::fromStdString((scratch / "no/such/out.xlsx").string()));
    ASSERT_EQ(fake.calls_of("error").size(), 1u);
    EXPECT_TRUE(window->statistics_button().isVisible());
    EXPECT_EQ(window->statistics_window(), opened);
    EXPECT_EQ(statistics_column(*window, 0), QStringList({"AOI 1", "AOI 2"}));

    run_batch({write("c.aois", square_aois_document({5}))}, output);
    EXPECT_FALSE(window->statistics_button().isVisible());
    ASSERT_TRUE(wait_until([&] { return opened.isNull(); }));
    EXPECT_EQ(first_row_geometry(*window), today);
    EXPECT_EQ(test::read_workbook(output.toStdString())["sheets"].size(), 2u);  // c.aois and "Summary"
}

// With two or more conditions the window has a "Conditions" tab holding the
// "AOI Conditions" sheet's rows (each name's condition rows, then its
// comparison row), sorted and copied like the statistics; the button is there
// even with the statistics off. A batch without conditions takes the tab away
// and leaves the statistics as they look without conditions.
TEST_F(MainWindowTest, ConditionsTabShowsTheSheetsRowsSortedAndCopied) {
    set_setting(kConditions, parse_settings_json(R"({"c": ["c*.aois"], "i": ["i*.aois"]})"));
    const QString output = QString::fromStdString((scratch / "out.xlsx").string());
    // "AOI 1": 1 % and 4 % against 9 % and 16 %; "AOI 2": 4 % twice (SD 0) against one 4 %.
    const QStringList files{
        write("c1.aois", square_aois_document({10, 20})), write("c2.aois", square_aois_document({20, 20})),
        write("i1.aois", square_aois_document({30, 20})), write("i2.aois", square_aois_document({40})),
        write("x.aois", square_aois_document({5}))};
    run_batch(files, output);
    // What the conditions window counts: the base names of the files read, in input order.
    EXPECT_EQ(last_batch_files(),
              (std::vector<std::string>{"c1.aois", "c2.aois", "i1.aois", "i2.aois", "x.aois"}));
    ASSERT_TRUE(window->statistics_button().isVisible());
    EXPECT_EQ(window->statistics_table().column_count(), 0);
    QTest::mouseClick(&window->statistics_button(), Qt::LeftButton);
    QWidget* opened = window->statistics_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(opened));
    auto* tabs = opened->findChild<QTabWidget*>("statistics_tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_FALSE(tabs->tabBar()->isVisible());
    auto* view = opened->findChild<ResultsView*>("conditions_view");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(opened->findChild<ResultsView*>("statistics_view")->isVisible());

    const ResultsTable& table = window->conditions_table();
    const QStringList headings = shown_headings(*view);
    ASSERT_EQ(table.row_count(), 6);
    expect_sheet_rows(test::read_workbook(output.toStdString()), "AOI Conditions", table, headings);
    EXPECT_EQ(column_texts_of(table, 1), QStringList({"c", "i", "c vs i", "c", "i", "c vs i"}));
    const int note = static_cast<int>(headings.indexOf("Note"));
    ASSERT_GE(note, 0);
    EXPECT_EQ(table.row_cells(5)[static_cast<std::size_t>(note)],
              "condition \"i\" has fewer than two values");

    // A sort on the name keeps each name's rows together, in their order.
    click_heading_of(*view, 0);
    click_heading_of(*view, 0);
    EXPECT_EQ(column_texts_of(table, 0), QStringList({"AOI 2", "AOI 2", "AOI 2", "AOI 1", "AOI 1", "AOI 1"}));
    EXPECT_EQ(column_texts_of(table, 1), QStringList({"c vs i", "i", "c", "c vs i", "i", "c"}));
    fake.clear_calls();
    auto* copy = opened->findChild<QPushButton*>("copy_conditions");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy Conditions");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), table.clipboard_text());
    EXPECT_TRUE(table.clipboard_text().startsWith(headings.join('\t') + "\nAOI 2\tc vs i\t"));

    // With the statistics on, both tabs, the statistics first.
    set_setting(kAoiStatistics, true);
    run_batch(files, output);
    EXPECT_EQ(window->statistics_window(), opened);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_TRUE(tabs->tabBar()->isVisible());
    EXPECT_EQ(tabs->tabText(0), "Statistics");
    EXPECT_EQ(tabs->tabText(1), "Conditions");
    tabs->setCurrentIndex(1);
    std::filesystem::create_directories(QO_ARTIFACTS_DIR);
    EXPECT_TRUE(opened->grab().save(QO_ARTIFACTS_DIR "/statistics_window_conditions.png"));

    // Without conditions the tab goes, and with it the tab bar.
    set_setting(kConditions, parse_settings_json("{}"));
    run_batch(files, output);
    EXPECT_EQ(window->statistics_window(), opened);
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_FALSE(tabs->tabBar()->isVisible());
    EXPECT_TRUE(opened->findChild<ResultsView*>("statistics_view")->isVisible());
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(window->conditions_table().column_count(), 0);
    EXPECT_TRUE(opened->grab().save(QO_ARTIFACTS_DIR "/statistics_window_without_conditions.png"));
    // As the window was before it had tabs: the table 10 px from the edges, the button 10 px below it.
    auto* statistics = opened->findChild<ResultsView*>("statistics_view");
    const QRect table_area(statistics->mapTo(opened, QPoint(0, 0)), statistics->size());
    auto* copy_statistics = opened->findChild<QPushButton*>("copy_statistics");
    const QRect button_area(copy_statistics->mapTo(opened, QPoint(0, 0)), copy_statistics->size());
    EXPECT_EQ(table_area.topLeft(), QPoint(10, 10));
    EXPECT_EQ(table_area.right(), opened->width() - 11);
    EXPECT_EQ(button_area.top(), table_area.bottom() + 11);
    EXPECT_EQ(button_area.bottom(), opened->height() - 11);

    // Neither: the button goes and the window closes.
    QPointer<QWidget> closing = opened;
    set_setting(kAoiStatistics, false);
    run_batch(files, output);
    EXPECT_FALSE(window->statistics_button().isVisible());
    ASSERT_TRUE(wait_until([&] { return closing.isNull(); }));
}

// Closing the main window ends the process at once, even while a batch
// thread is stuck on a file that never arrives, and removes a workbook
// temporary file left beside the target (reserved here by the writer's own
// AtomicFile, as a writer stopped mid-write leaves it). The child process
// re-runs this body, so it finds the parent's folder through the environment.
TEST(MainWindowExitTest, ClosingDuringABatchEndsTheProcessAndRemovesTheUnfinishedWorkbook) {
    const std::string output_name = std::string(245, 'o') + ".xlsx";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* inherited = std::getenv("QO_EXIT_TEST_DIR");
    std::optional<test::ScratchDir> scratch;
    std::optional<AtomicFile> unfinished;
    fs::path dir;
    if (inherited) {
        dir = inherited;
    } else {
        scratch.emplace();
        dir = scratch->path();
        test::write_file(dir / "never.aois", square_aois_document({1}));
        // Long enough that the temporary's name holds only a cut stem of it:
        // the clean-up must know the writer's naming, not guess it.
        unfinished.emplace(dir / output_name);
        unfinished->write("half a workbook");
        test::write_file(dir / "keep.tmp", "not ours");
        ::setenv("QO_EXIT_TEST_DIR", dir.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            ensure_application();
            open_log(dir / "aoi_tool.log");
            reset_settings_to_defaults();
            test::FakePrompts prompts;
            prompts.next_open_files.push_back({QString::fromStdString((dir / "never.aois").string())});
            prompts.next_save_file.push_back(QString::fromStdString((dir / output_name).string()));
            QTimer::singleShot(0, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* main = qobject_cast<MainWindow*>(w)) {
                        // A file that never finishes, as on a disk that stopped answering.
                        main->set_file_analyser(
                            [](const std::string&, const AnalysisOptions&) -> std::optional<FileResult> {
                                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
                            });
                        main->select_button().click();
                        if (BatchRunner::instance().running()) main->close();
                    }
            });
            create_gui();
            std::_Exit(3);  // create_gui returned although a batch was running
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("QO_EXIT_TEST_DIR");
    EXPECT_FALSE(fs::exists(unfinished->temporary_path()));
    EXPECT_TRUE(fs::exists(dir / "keep.tmp"));
    EXPECT_FALSE(fs::exists(dir / output_name));
}

}  // namespace
}  // namespace qo
