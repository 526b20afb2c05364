/*
 * Tests the AOI conditions: `condition_counts`, which gives each file of the last batch to the
 * first row whose pattern matches it, and the AOI Conditions dialog built on it. Each fixture test
 * starts from default settings and no last batch, with a scratch directory for config.json, fake
 * prompts that record errors, and a plain widget as the main window that parents every dialog. The
 * tests drive the dialog only through child object names ("conditions", "add", "move_up", "save",
 * "count_note"). They then check the shown rows, the in-memory setting and the saved file.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aoi_conditions_dialog.h"
#include "fake_prompts.h"
#include "gui_test_app.h"
#include "last_batch_files.h"
#include "scratch_dir.h"
#include "settings_dialogs.h"
#include "settings_store.h"

namespace qo {
namespace {

using test::FakePrompts;
using test::ScratchDir;

// The first row with a matching pattern takes a file; later rows that match it
// too do not count it again.
TEST(ConditionCounts, FirstMatchingRowTakesEachFile) {
    // Traced: "congruent" takes p1_congruent and p2_congruent; "any" (p1_*) takes p1_incongruent
    // and p1_neutral but not p1_congruent, already taken; "neutral" finds p1_neutral taken; "none"
    // has no patterns; practice.aois matches nothing and counts in `none`.
    const std::vector<std::string> files{"p1_congruent.aois", "p2_congruent.aois", "p1_incongruent.aois",
                                         "p1_neutral.aois", "practice.aois"};
    const RowCounts counts = condition_counts({{"congruent", {"*_congruent.aois"}},
                                               {"any", {"p1_*"}},
                                               {"neutral", {"*_neutral.aois"}},
                                               {"none", {}}},
                                              files);
    // Rows come out in the order given, so 2, 2, 0, 0; `files` is every file, taken or not.
    EXPECT_EQ(counts.rows, (std::vector<std::int64_t>{2, 2, 0, 0}));
    EXPECT_EQ(counts.files, 5);
    EXPECT_EQ(counts.none, 1);
}

class AoiConditionsDialogTest : public ::testing::Test {
protected:
    // The application must exist before any widget is made; resetting settings and the last batch
    // keeps one test's stored conditions and counts from reaching the next.
    void SetUp() override {
        test::ensure_application();
        reset_settings_to_defaults();
        clear_last_batch_files();
        main_window = std::make_unique<QWidget>();
    }
    // Leaves no last batch behind for tests elsewhere that expect counts to be hidden.
    void TearDown() override { clear_last_batch_files(); }

    static void store(const char* json) { set_setting("conditions", parse_settings_json(json)); }
    static std::string stored() { return setting_value("conditions").dump(); }
    // Reads config.json back with ordered_json, so the dump keeps the file's key order and a
    // string comparison also checks row order.
    std::string saved() const {
        return nlohmann::ordered_json::parse(test::read_file(scratch / "config.json"))["conditions"].dump();
    }

    static QTableWidget* table(QWidget* dialog) { return dialog->findChild<QTableWidget*>("conditions"); }
    // A missing or disabled button fails with its name, rather than a click that does nothing.
    static void click(QWidget* dialog, const char* button) {
        QPushButton* found = dialog->findChild<QPushButton*>(button);
        ASSERT_TRUE(found) << button;
        ASSERT_TRUE(found->isEnabled()) << button;
        QTest::mouseClick(found, Qt::LeftButton);
    }
    // Name, patterns and the count shown, per row.
    static std::vector<std::vector<QString>> shown(QWidget* dialog) {
        std::vector<std::vector<QString>> rows;
        QTableWidget* t = table(dialog);
        for (int row = 0; row < t->rowCount(); ++row) {
            auto& cells = rows.emplace_back();
            // Columns 0 to 2 are name, patterns and count; a cell with no item reads as an empty
            // string instead of being dereferenced.
            for (int column = 0; column < 3; ++column)
                cells.push_back(t->item(row, column) ? t->item(row, column)->text() : QString());
        }
        return rows;
    }
    static QString count_note(QWidget* dialog) { return dialog->findChild<QLabel*>("count_note")->text(); }
    // Closed dialogs go through deferred deletion; until these events are delivered, the QPointer
    // checks below would still see them alive.
    static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    ScratchDir scratch;
    FakePrompts fake;
    std::unique_ptr<QWidget> main_window;
};

TEST_F(AoiConditionsDialogTest, OpensFromAoiSettingsWithoutCountsBeforeABatch) {
    QPointer<QWidget> settings = open_aoi_settings(main_window.get());
    auto* open = settings->findChild<QPushButton*>("aoi_conditions_open");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Conditions\u2026"));
    open->click();

    QPointer<QWidget> conditions;
    // The conditions window is looked for among the main window's direct children by its title,
    // since the button does not return it.
    for (QWidget* child : main_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->windowTitle() == "AOI Conditions") conditions = child;
    ASSERT_TRUE(conditions);
    EXPECT_TRUE(conditions->isWindow());
    EXPECT_FALSE(conditions->isModal());
    EXPECT_EQ(table(conditions)->rowCount(), 0);
    EXPECT_TRUE(table(conditions)->isColumnHidden(2));
    EXPECT_TRUE(count_note(conditions).contains("shown once a batch has run"))
        << count_note(conditions).toStdString();

    // Saving deletes the settings dialog, yet the non-modal conditions window, parented to the
    // main window, stays open.
    settings->findChild<QPushButton*>("save")->click();
    flush_deletes();
    EXPECT_FALSE(settings);
    EXPECT_TRUE(conditions && conditions->isVisible());
}

// Counts follow every edit, move, addition and removal, first matching row
// first; Save writes the rows in their order.
TEST_F(AoiConditionsDialogTest, CountsFollowTheRowsAndSaveWritesThem) {
    // Six files: two congruent, three incongruent and practice.aois, which no stored pattern
    // matches, so 1 in none.
    set_last_batch_files({"p1_congruent.aois", "p2_congruent.aois", "p1_incongruent.aois",
                          "p2_incongruent.aois", "p3_incongruent.aois", "practice.aois"});
    store(R"({"congruent": ["*_congruent.aois"], "incongruent": ["*_incongruent.aois"]})");
    QPointer<QWidget> dialog = open_aoi_conditions(main_window.get());
    EXPECT_EQ(dialog->windowTitle(), "AOI Conditions");
    EXPECT_FALSE(table(dialog)->isColumnHidden(2));
    EXPECT_EQ(table(dialog)->horizontalHeaderItem(2)->text(), "Files");
    EXPECT_EQ(shown(dialog), (std::vector<std::vector<QString>>{{"congruent", "*_congruent.aois", "2"},
                                                                {"incongruent", "*_incongruent.aois", "3"}}));
    EXPECT_TRUE(count_note(dialog).contains("last batch's 6 files")) << count_note(dialog).toStdString();
    EXPECT_TRUE(count_note(dialog).contains("1 in none")) << count_note(dialog).toStdString();

    // A row takes only what no row above it takes.
    click(dialog, "add");
    // Add puts an editor on the new last row's name cell; moving it up commits the typed name, and
    // the row then sits at index 1.
    auto* editor = table(dialog)->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, "p1");
    click(dialog, "move_up");  // commits the name
    table(dialog)->item(1, 1)->setText("p1_*");
    // congruent keeps p1_congruent, the new row above incongruent takes p1_incongruent.
    EXPECT_EQ(shown(dialog), (std::vector<std::vector<QString>>{{"congruent", "*_congruent.aois", "2"},
                                                                {"p1", "p1_*", "1"},
                                                                {"incongruent", "*_incongruent.aois", "2"}}));
    // At the bottom, p1_* finds every p1 file taken above it: incongruent gets all 3 again and p1
    // gets 0.
    click(dialog, "move_down");
    EXPECT_EQ(shown(dialog), (std::vector<std::vector<QString>>{{"congruent", "*_congruent.aois", "2"},
                                                                {"incongruent", "*_incongruent.aois", "3"},
                                                                {"p1", "p1_*", "0"}}));
    // A pattern line that does not read counts nothing and shows "?".
    table(dialog)->item(1, 1)->setText("\"open");
    EXPECT_EQ(table(dialog)->item(1, 2)->text(), "?");
    EXPECT_EQ(table(dialog)->item(2, 2)->text(), "1");
    EXPECT_TRUE(count_note(dialog).contains("3 in none")) << count_note(dialog).toStdString();
    // Restores the pattern so the remaining steps count as before.
    table(dialog)->item(1, 1)->setText("*_incongruent.aois");

    // Row 2 (p1) goes up twice to the top and takes both p1 files, leaving congruent only
    // p2_congruent.
    table(dialog)->setCurrentCell(2, 0);
    click(dialog, "move_up");
    click(dialog, "move_up");
    // The directory is made first, since saving the image into a missing directory fails.
    std::filesystem::create_directories(QO_ARTIFACTS_DIR);
    EXPECT_TRUE(dialog->grab().save(QO_ARTIFACTS_DIR "/aoi_conditions_dialog.png"));
    EXPECT_EQ(shown(dialog), (std::vector<std::vector<QString>>{{"p1", "p1_*", "2"},
                                                                {"congruent", "*_congruent.aois", "1"},
                                                                {"incongruent", "*_incongruent.aois", "2"}}));
    table(dialog)->setCurrentCell(1, 0);
    // Removing congruent sends p2_congruent to none; incongruent keeps its 2, as p1 still takes
    // p1_incongruent above it.
    click(dialog, "remove");
    EXPECT_EQ(shown(dialog), (std::vector<std::vector<QString>>{{"p1", "p1_*", "2"},
                                                                {"incongruent", "*_incongruent.aois", "2"}}));
    click(dialog, "save");
    flush_deletes();
    EXPECT_TRUE(fake.calls_of("error").empty());
    EXPECT_FALSE(dialog);
    const std::string expected = R"({"p1":["p1_*"],"incongruent":["*_incongruent.aois"]})";
    EXPECT_EQ(saved(), expected);
    EXPECT_EQ(stored(), expected);
}

// Each case adds a second row whose name is blank or, with a trailing space, repeats row 1; rows
// in messages are numbered from 1.
TEST_F(AoiConditionsDialogTest, NameGivenTwiceOrEmptyIsRefusedAndNothingSaved) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {" ", "Row 2: the condition has no name."},
        {"congruent ", "Row 2: the name \"congruent\" is already the name of row 1."},
    };
    const std::string earlier_file = R"({"conditions": {"congruent": ["*_c.aois"]}})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // File and setting are reset and the fake's calls cleared per case, so each case sees
        // exactly its own single error.
        test::write_file(scratch / "config.json", earlier_file);
        store(R"({"congruent": ["*_c.aois"]})");
        fake.clear_calls();
        QPointer<QWidget> dialog = open_aoi_conditions(main_window.get());
        click(dialog, "add");
        table(dialog)->item(1, 0)->setText(c.name);
        table(dialog)->item(1, 1)->setText("*_i.aois");
        click(dialog, "save");
        const auto errors = fake.calls_of("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text.toStdString(), c.message);
        // A refused save keeps the dialog open and changes neither the setting nor config.json;
        // only Cancel closes it.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(stored(), R"({"congruent":["*_c.aois"]})");
        EXPECT_EQ(test::read_file(scratch / "config.json"), earlier_file);
        click(dialog, "cancel");
        flush_deletes();
        EXPECT_FALSE(dialog);
    }
}

TEST_F(AoiConditionsDialogTest, UnusableStoredValueIsShownAsSuch) {
    // The same key twice in the stored JSON makes the value unusable: the dialog shows no rows,
    // only the note naming the problem.
    store(R"({"congruent": ["*_c.aois"], "congruent": ["*_i.aois"]})");
    QWidget* dialog = open_aoi_conditions(main_window.get());
    EXPECT_EQ(table(dialog)->rowCount(), 0);
    auto* note = dialog->findChild<QLabel*>("unusable_note");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text().startsWith("The conditions stored in config.json cannot be used (conditions: "))
        << note->text().toStdString();
    EXPECT_TRUE(note->text().contains("given twice")) << note->text().toStdString();
}

}  // namespace
}  // namespace qo
