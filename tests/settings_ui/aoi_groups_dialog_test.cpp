/*
 * Checks the AOI groups editor at two levels: the row functions that turn a pattern list into one
 * comma-separated line and back, or check name and pattern rows into groups, and the dialog that
 * shows stored groups as table rows and writes them back on Save. The dialog tests share a fixture
 * that resets settings to defaults and gives each test a fresh main window, a scratch directory
 * whose config.json is read back, and fake prompts that record error calls. Each dialog test
 * drives the table and buttons, then compares the in-memory setting and the saved file as compact
 * JSON strings, so key order counts.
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

#include "aoi_group_rows.h"
#include "aoi_groups_dialog.h"
#include "fake_prompts.h"
#include "gui_test_app.h"
#include "scratch_dir.h"
#include "settings_dialogs.h"
#include "settings_store.h"

namespace qo {
namespace {

using test::FakePrompts;
using test::ScratchDir;
using Patterns = std::vector<std::string>;

// Every single pattern over the characters the line format treats specially,
// and every pair of the shorter ones, comes back from its line unchanged.
TEST(AoiGroupRows, EveryPatternListComesBackFromItsLine) {
    // The alphabet holds six characters: a plain letter plus the comma, quote, space, backslash
    // and tab that the line format either quotes or treats as blanks.
    const std::string alphabet = "a,\" \\\t";
    std::vector<std::string> texts{""};
    // Builds every string of length 0 to 4 in order of length: each round extends only the
    // previous round's strings, held in [begin, end), by one character, giving 1 + 6 + 36 + 216 +
    // 1296 = 1555 texts.
    for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const char c : alphabet) texts.push_back(texts[i] + c);
        begin = end;
    }
    // The lists are the empty list, one single-pattern list per text, and a triple for each
    // ordered pair of texts of up to two characters.
    std::vector<Patterns> lists{{}};
    for (const std::string& text : texts) lists.push_back({text});
    // Stopping at the first longer text works only because texts are sorted by length; the 1 + 6 +
    // 36 = 43 short texts give 43 × 43 = 1849 pairs, each followed by "x" so the pair never ends
    // the line, for 3405 lists in all.
    for (std::size_t i = 0; i < texts.size() && texts[i].size() <= 2; ++i)
        for (std::size_t j = 0; j < texts.size() && texts[j].size() <= 2; ++j)
            lists.push_back({texts[i], texts[j], "x"});
    for (const Patterns& patterns : lists) {
        // Writing then reading each list must give it back exactly; ASSERT stops at the first
        // failing list and prints its line and the reader's error.
        const QString line = pattern_list_text(patterns);
        QString error;
        const auto read = read_pattern_list(line, error);
        ASSERT_TRUE(read.has_value()) << line.toStdString() << ": " << error.toStdString();
        ASSERT_EQ(*read, patterns) << line.toStdString();
    }
}

// Quotes appear only where a plain pattern would read back differently: a comma, leading or
// trailing blanks, an empty pattern, or a leading quote, whose quotes are then doubled. A quote
// inside a plain pattern, a backslash and non-ASCII text stay as typed, and patterns are joined by
// a comma and a space.
TEST(AoiGroupRows, LinesShowPatternsPlainlyWhereTheyCan) {
    const struct {
        Patterns patterns;
        const char* line;
    } cases[] = {
        {{}, ""},
        {{"Face_*", "Text_?", "[A-C]*"}, "Face_*, Text_?, [A-C]*"},
        {{"a,b"}, "\"a,b\""},
        {{" lead", "trail\t", ""}, "\" lead\", \"trail\t\", \"\""},
        {{"\"quoted\"", "say \"hi\""}, "\"\"\"quoted\"\"\", say \"hi\""},
        {{"\\*", "a\\", "\\,"}, "\\*, a\\, \"\\,\""},  // the backslash is the wildcards' own quote
        {{"Gesicht Ä", "顔"}, "Gesicht Ä, 顔"},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern_list_text(c.patterns).toStdString(), c.line);
}

// Blanks around each pattern are trimmed and empty items between commas are dropped, so "  ,, , "
// reads as no patterns, while a quoted "" stays an empty pattern. In """" the outer quotes enclose
// one doubled quote, giving a single quote character, and a backslash does not protect a following
// comma.
TEST(AoiGroupRows, ReadsLinesAsTyped) {
    const struct {
        const char* line;
        Patterns patterns;
    } cases[] = {
        {"", {}},
        {"  ,, , ", {}},
        {"Face_*,Text_*", {"Face_*", "Text_*"}},
        {"  Face_* ,  Text_*  ,", {"Face_*", "Text_*"}},
        {"a b , c\td", {"a b", "c\td"}},  // blanks inside a pattern stay
        {"\xc2\xa0"
         "a\xe3\x80\x80, b",
         {"a", "b"}},  // no-break and ideographic spaces are blanks too
        {"\"a,b\" , \"\", c", {"a,b", "", "c"}},
        {"\"\"\"\"", {"\""}},
        {"say \"hi\", x\"", {"say \"hi\"", "x\""}},  // a quote inside a plain pattern is itself
        {"a\\,b", {"a\\", "b"}},
    };
    for (const auto& c : cases) {
        QString error;
        const auto read = read_pattern_list(QString::fromUtf8(c.line), error);
        ASSERT_TRUE(read.has_value()) << c.line << ": " << error.toStdString();
        EXPECT_EQ(*read, c.patterns) << c.line;
    }
}

// Rows are numbered from 1 and only the first faulty row is reported: in the fifth case row 3 also
// has no name, but row 2's unclosed quote comes first. Names are trimmed before the duplicate
// check, so " Faces " clashes with "Faces" and appears trimmed in the message. In "a""" the
// doubled quote is read as a quote inside the pattern, which leaves it unclosed.
TEST(AoiGroupRows, RowsBecomeGroupsOrTheFirstFaultNamesItsRow) {
    const QString unclosed = QStringLiteral("a quoted pattern has no closing quote.");
    const QString trailing = QStringLiteral("a quoted pattern must be followed by a comma or the end.");
    const struct {
        std::vector<GroupRowText> rows;
        QString error;
    } refused[] = {
        {{{"A", "x"}, {"B", ""}, {"", "y"}}, "Row 3: the group has no name."},
        {{{" \t", "x"}}, "Row 1: the group has no name."},
        {{{"Faces", ""}, {"Text", ""}, {" Faces ", ""}},
         "Row 3: the name \"Faces\" is already the name of row 1."},
        // A name that looks like a placeholder stays as typed in the message.
        {{{"%1", ""}, {"%1", ""}}, "Row 2: the name \"%1\" is already the name of row 1."},
        {{{"A", "x"}, {"B", "\"abc"}, {"", ""}}, "Row 2: " + unclosed},
        {{{"A", "\"a\"\""}}, "Row 1: " + unclosed},
        {{{"A", "\"a\"b, c"}}, "Row 1: " + trailing},
        {{{"A", "\"a\" \"b\""}}, "Row 1: " + trailing},
    };
    // A refused set of rows gives no value and sets error to the exact message.
    for (const auto& c : refused) {
        QString error;
        EXPECT_FALSE(read_group_rows(c.rows, error).has_value()) << c.error.toStdString();
        EXPECT_EQ(error.toStdString(), c.error.toStdString());
    }

    // Accepted rows keep their order; names are trimmed, patterns are read as read_pattern_list
    // reads them, and an empty pattern cell gives a group with no patterns.
    QString error;
    const auto groups =
        read_group_rows({{" Faces ", "Face_*, Eye_?"}, {"faces", ""}, {"Text", "\"a,b\""}}, error);
    ASSERT_TRUE(groups.has_value()) << error.toStdString();
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[0].name, "Faces");
    EXPECT_EQ((*groups)[0].patterns, (Patterns{"Face_*", "Eye_?"}));
    EXPECT_EQ((*groups)[1].name, "faces");  // names are case-sensitive, as patterns are
    EXPECT_TRUE((*groups)[1].patterns.empty());
    EXPECT_EQ((*groups)[2].patterns, (Patterns{"a,b"}));
}

// gtest builds a new fixture for each test, so each starts with default settings, its own scratch
// directory and a new main window that parents the dialogs opened from it.
class AoiGroupsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_application();
        reset_settings_to_defaults();
        main_window = std::make_unique<QWidget>();
    }

    // As config.json is read, so a group given twice stays twice.
    static void store(const char* json) { set_setting("aoi_groups", parse_settings_json(json)); }
    // stored() is the in-memory setting and saved() the value in the written config.json; both are
    // dumped compactly so a test can compare them with one expected string.
    static std::string stored() { return setting_value("aoi_groups").dump(); }
    std::string saved() const {
        // ordered_json keeps the file's key order, so the dump lists groups in the order they were
        // written.
        return nlohmann::ordered_json::parse(test::read_file(scratch / "config.json"))["aoi_groups"].dump();
    }

    // Widgets are found by object name, so these names are part of what the tests check.
    static QTableWidget* table(QWidget* dialog) { return dialog->findChild<QTableWidget*>("groups"); }
    static void click(QWidget* dialog, const char* button) {
        // Clicks only an existing, enabled button; a failed ASSERT returns from this helper only,
        // and the calling test goes on after the failure is recorded.
        QPushButton* found = dialog->findChild<QPushButton*>(button);
        ASSERT_TRUE(found) << button;
        ASSERT_TRUE(found->isEnabled()) << button;
        QTest::mouseClick(found, Qt::LeftButton);
    }
    // Reads each row's name and pattern line as shown; every cell in columns 0 and 1 must hold an
    // item.
    static std::vector<std::pair<QString, QString>> shown(QWidget* dialog) {
        std::vector<std::pair<QString, QString>> rows;
        QTableWidget* t = table(dialog);
        for (int row = 0; row < t->rowCount(); ++row)
            rows.emplace_back(t->item(row, 0)->text(), t->item(row, 1)->text());
        return rows;
    }
    // Runs pending deleteLater calls, so a QPointer to a dialog that closed for good becomes null.
    static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    ScratchDir scratch;
    FakePrompts fake;
    std::unique_ptr<QWidget> main_window;
};

// The groups window belongs to the main window, so saving AOI Settings does not
// take it and its unsaved rows away.
TEST_F(AoiGroupsDialogTest, OpensFromAoiSettingsAndOutlivesIt) {
    // QPointer lets the test see the settings dialog being deleted after its Save.
    QPointer<QWidget> settings = open_aoi_settings(main_window.get());
    auto* open = settings->findChild<QPushButton*>("aoi_groups_open");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Groups\u2026"));
    open->click();

    // Searching only the main window's direct children shows the groups window is parented to the
    // main window, not to the settings dialog.
    QPointer<QWidget> groups;
    for (QWidget* child : main_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->windowTitle() == "AOI Groups") groups = child;
    ASSERT_TRUE(groups);
    EXPECT_TRUE(groups->isWindow());
    EXPECT_TRUE(groups->isVisible());
    EXPECT_FALSE(groups->isModal());
    // The default, no groups, is a usable value.
    EXPECT_EQ(table(groups)->rowCount(), 0);
    EXPECT_FALSE(groups->findChild<QLabel*>("unusable_note"));

    settings->findChild<QPushButton*>("save")->click();
    flush_deletes();
    EXPECT_FALSE(settings);
    EXPECT_TRUE(groups && groups->isVisible());
}

TEST_F(AoiGroupsDialogTest, AddMoveRemoveThenSaveWritesGroupsInRowOrder) {
    store(R"({"Faces": ["Face_*"], "Text": ["Text_*", "Title"]})");
    QPointer<QWidget> dialog = open_aoi_groups(main_window.get());
    EXPECT_EQ(dialog->windowTitle(), "AOI Groups");
    EXPECT_FALSE(dialog->findChild<QLabel*>("unusable_note"));
    EXPECT_EQ(shown(dialog),
              (std::vector<std::pair<QString, QString>>{{"Faces", "Face_*"}, {"Text", "Text_*, Title"}}));

    // Add opens the new row's name for typing; moving the row keeps what was typed.
    click(dialog, "add");
    // Add leaves an open editor on the new row's name cell, and the typed text must survive the
    // moves below. Rows go Faces, Text, Logos, then Logos, Faces, Text after two moves up, with
    // move_up disabled at the top.
    auto* editor = table(dialog)->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, "Logos");
    click(dialog, "move_up");
    click(dialog, "move_up");
    EXPECT_FALSE(dialog->findChild<QPushButton*>("move_up")->isEnabled());
    table(dialog)->item(0, 1)->setText("Logo_*, \"Brand, Inc.\"");
    // The second added row lands at index 3 and becomes current, so move_down is disabled at the
    // bottom.
    click(dialog, "add");
    table(dialog)->item(3, 0)->setText("Empty");
    EXPECT_EQ(table(dialog)->currentRow(), 3);
    EXPECT_FALSE(dialog->findChild<QPushButton*>("move_down")->isEnabled());

    // Removing Faces leaves Logos, Text, Empty with Text current; moving it down gives Logos,
    // Empty, Text, the order the expected JSON holds.
    table(dialog)->setCurrentCell(1, 0);  // Faces
    click(dialog, "remove");
    EXPECT_EQ(table(dialog)->currentRow(), 1);  // Text, now in its place
    click(dialog, "move_down");
    // A screenshot of the final table goes to the artifacts directory; the check only asks that
    // writing it succeeds.
    std::filesystem::create_directories(QO_ARTIFACTS_DIR);
    EXPECT_TRUE(dialog->grab().save(QO_ARTIFACTS_DIR "/aoi_groups_dialog.png"));
    click(dialog, "save");
    flush_deletes();

    EXPECT_TRUE(fake.calls_of("error").empty());
    EXPECT_FALSE(dialog);
    // The quoted "Brand, Inc." becomes one pattern and the blank pattern cell an empty array.
    const std::string expected = R"({"Logos":["Logo_*","Brand, Inc."],"Empty":[],"Text":["Text_*","Title"]})";
    EXPECT_EQ(saved(), expected);
    EXPECT_EQ(stored(), expected);
    // The other keys are written as they were.
    auto file = nlohmann::ordered_json::parse(test::read_file(scratch / "config.json"));
    // With aoi_groups dropped from both, the rest of the file must equal the defaults, since SetUp
    // reset them and nothing else was edited.
    file.erase("aoi_groups");
    auto defaults = default_settings();
    defaults.erase("aoi_groups");
    EXPECT_EQ(file, defaults);
}

// Each stored pattern takes a different display rule: commas, edge blanks and the empty pattern
// are quoted, a leading quote is quoted with its quotes doubled, and inner quotes and backslashes
// stay plain. Saving without edits must give back the same JSON.
TEST_F(AoiGroupsDialogTest, StoredPatternsComeBackUnchangedFromTheTable) {
    const char* tricky =
        R"({"Odd, names": ["a,b", " lead", "trail ", "", "say \"hi\"", "\"q", "\\*", "[,]", "x\\"]})";
    store(tricky);
    QWidget* dialog = open_aoi_groups(main_window.get());
    EXPECT_EQ(shown(dialog),
              (std::vector<std::pair<QString, QString>>{
                  {"Odd, names", R"("a,b", " lead", "trail ", "", say "hi", """q", \*, "[,]", x\)"}}));
    click(dialog, "save");
    EXPECT_EQ(saved(), nlohmann::ordered_json::parse(tricky).dump());
}

TEST_F(AoiGroupsDialogTest, RefusedRowsNameTheRowAndSaveNothing) {
    const struct {
        const char* name;
        const char* patterns;
        const char* message;
    } cases[] = {
        {"", "x", "Row 3: the group has no name."},
        {"  Faces", "", "Row 3: the name \"Faces\" is already the name of row 1."},
        {"New", "\"open", "Row 3: a quoted pattern has no closing quote."},
    };
    // Each case rewrites the file and the setting, so no earlier case's state carries over, then
    // edits row 2 validly and adds a faulty third row.
    const std::string earlier_file = R"({"aoi_groups": {"Faces": ["F*"], "Text": ["T*"]}})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::write_file(scratch / "config.json", earlier_file);
        store(R"({"Faces": ["F*"], "Text": ["T*"]})");
        fake.clear_calls();
        QPointer<QWidget> dialog = open_aoi_groups(main_window.get());
        table(dialog)->item(1, 1)->setText("Title");  // a valid change must not slip through either
        click(dialog, "add");
        // Row 3 is the added row, so every message names it; "  Faces" is trimmed and so clashes
        // with row 1.
        table(dialog)->item(2, 0)->setText(c.name);
        table(dialog)->item(2, 1)->setText(c.patterns);
        click(dialog, "save");

        // A refusal gives exactly one error prompt and keeps the dialog open with the setting and
        // file unchanged, row 2's valid edit included.
        const auto errors = fake.calls_of("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].title, "Error");
        EXPECT_EQ(errors[0].text.toStdString(), c.message);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(stored(), R"({"Faces":["F*"],"Text":["T*"]})");
        EXPECT_EQ(test::read_file(scratch / "config.json"), earlier_file);

        // Cancel leaves both as they are.
        click(dialog, "cancel");
        flush_deletes();
        EXPECT_FALSE(dialog);
        EXPECT_EQ(stored(), R"({"Faces":["F*"],"Text":["T*"]})");
        EXPECT_EQ(test::read_file(scratch / "config.json"), earlier_file);
    }
}

// For each value the reader cannot use, the dialog starts with no rows and a visible note giving
// the reason, and Remove is disabled since no row exists.
TEST_F(AoiGroupsDialogTest, UnusableStoredValueShowsNoRowsUntilSaveReplacesIt) {
    for (const auto& [unusable, why] : std::vector<std::pair<const char*, const char*>>{
             {R"([["Face_*"]])", "aoi_groups: array, not an object of groups"},
             {R"("Face_*")", "aoi_groups: string, not an object of groups"},
             {R"({"Faces": "Face_*"})", "aoi_groups: group \"Faces\" is not an array of texts"},
             {R"({"Faces": [1]})", "aoi_groups: group \"Faces\" is not an array of texts"},
             {R"({"Faces": ["Face_*"], "Text": [], "Faces": ["Eye_*"]})",
              "aoi_groups: group \"Faces\" is given twice"}}) {
        SCOPED_TRACE(unusable);
        store(unusable);
        QWidget* dialog = open_aoi_groups(main_window.get());
        EXPECT_EQ(table(dialog)->rowCount(), 0);
        auto* note = dialog->findChild<QLabel*>("unusable_note");
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isVisible());
        EXPECT_TRUE(note->text().contains(QString::fromUtf8(why))) << note->text().toStdString();
        EXPECT_FALSE(dialog->findChild<QPushButton*>("remove")->isEnabled());
        click(dialog, "cancel");
        // The comparison uses the same parse, which keeps a duplicated key, so it shows Cancel
        // left the value exactly as stored.
        EXPECT_EQ(stored(), parse_settings_json(unusable).dump());

        // Reopening, adding one row and saving replaces the whole unusable value with the table's
        // groups.
        dialog = open_aoi_groups(main_window.get());
        click(dialog, "add");
        table(dialog)->item(0, 0)->setText("Faces");
        table(dialog)->item(0, 1)->setText("Face_*");
        click(dialog, "save");
        EXPECT_EQ(saved(), R"({"Faces":["Face_*"]})");
    }
}

}  // namespace
}  // namespace qo
