/*
 * Tests the general, label and AOI settings dialogs and the integer parser their entries use. A
 * fixture resets settings to defaults and gives each test a scratch directory whose config.json is
 * read back, a fresh main window to parent the dialogs, and fake prompts that record error and
 * colour-chooser calls and give queued colours. Each dialog test fills widgets found by object
 * name, clicks Save, and checks the written file, the in-memory settings, the error prompts and
 * whether the dialog closed; a refused save must change neither the file nor the settings.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "aoi_analysis.h"
#include "fake_prompts.h"
#include "gui_test_app.h"
#include "int_entry.h"
#include "scratch_dir.h"
#include "settings_dialogs.h"
#include "settings_store.h"

namespace qo {
namespace {

using test::FakePrompts;
using test::ScratchDir;

using test::ensure_application;

// Finds a child widget by object name; when none exists it records a non-fatal failure naming the
// widget and returns null.
template <typename T>
T* field(QWidget* dialog, const char* name) {
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!widget) ADD_FAILURE() << "no widget named " << name;
    return widget;
}

// A swatch is a label whose palette Window colour is the colour it shows, so that colour is what
// the tests compare.
QColor swatch_colour(QWidget* dialog, const char* name) {
    return field<QLabel>(dialog, name)->palette().color(QPalette::Window);
}

// Records whether the dialog asking for a colour was kept on top while the chooser was open.
class OnTopPrompts : public FakePrompts {
public:
    // Notes whether the parent carries the stay-on-top flag at the moment of asking, then lets the
    // base fake give the queued colour or, with none queued, a cancel.
    QString choose_color(QWidget* parent, const QString& initial) override {
        on_top_while_choosing = parent && parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        return FakePrompts::choose_color(parent, initial);
    }
    // False until a chooser is opened; each call overwrites it.
    bool on_top_while_choosing = false;
};

// Each test gets default settings, a fresh main window and a scratch directory, with the
// on-top-recording fake as its prompts.
class SettingsDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        reset_settings_to_defaults();
        main_window = std::make_unique<QWidget>();
    }

    void save(QWidget* dialog) { field<QPushButton>(dialog, "save")->click(); }

    // The written config.json, parsed.
    nlohmann::ordered_json saved() const {
        return nlohmann::ordered_json::parse(test::read_file(scratch / "config.json"));
    }

    // Lets closed dialogs finish deleting themselves.
    static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    ScratchDir scratch;
    OnTopPrompts fake;
    std::unique_ptr<QWidget> main_window;
};

// Accepted: blanks around the number, one sign, leading zeros, minus zero, Unicode decimal digits,
// and the full signed 64-bit range with both ends.
TEST(ParseIntEntry, AcceptsWhatPythonIntAccepts) {
    const struct {
        const char* text;
        std::int64_t value;
    } accepted[] = {
        {"12", 12},
        {" 12 ", 12},
        {"\t5\n", 5},
        {"+3", 3},
        {"-4", -4},
        {"007", 7},
        {"-0", 0},
        {"\xd9\xa3", 3},  // Arabic-Indic digit three
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : accepted) {
        const auto parsed = parse_int_entry(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
}

// Refused: a fraction or exponent even when the value is whole, empty or blank text, blanks inside
// or after a sign, a lone or doubled sign, hex, and values one past either end of the 64-bit
// range.
TEST(ParseIntEntry, RefusesEverythingElse) {
    for (const char* text : {"2.7", "2.0", "", "   ", "abc", "1 2", "- 5", "+", "-", "+-1", "0x10", "1e3",
                             "\xc2\xb2",  // superscript two: a digit, but not a decimal one
                             "9223372036854775808", "-9223372036854775809", "99999999999999999999999"}) {
        EXPECT_FALSE(parse_int_entry(QString::fromUtf8(text)).has_value()) << '"' << text << '"';
    }
}

// Each dialog opener is called in turn; title, exact size, parent, window state, visibility and
// non-modality are checked before Save.
TEST_F(SettingsDialogsTest, DialogsAreSizedNonModalChildWindowsClosingOnSave) {
    const struct {
        QWidget* (*open)(QWidget*);
        const char* title;
        QSize size;
    } dialogs[] = {
        {open_settings, "General Settings", {440, 530}},
        {open_label_settings, "Label Settings", {520, 420}},
        {open_aoi_settings, "AOI Settings", {420, 360}},
    };
    for (const auto& d : dialogs) {
        QPointer<QWidget> dialog = d.open(main_window.get());
        ASSERT_TRUE(dialog) << d.title;
        EXPECT_EQ(dialog->windowTitle(), d.title);
        EXPECT_EQ(dialog->size(), d.size) << d.title;
        EXPECT_TRUE(dialog->isWindow());
        EXPECT_EQ(dialog->parentWidget(), main_window.get());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());

        // Saving unchanged values writes the defaults back and closes the dialog for good.
        save(dialog);
        flush_deletes();
        EXPECT_FALSE(dialog) << d.title << " still exists after Save";
        EXPECT_EQ(saved(), default_settings()) << d.title;
    }
    EXPECT_TRUE(fake.calls_of("error").empty());
}

// The refusal names the field at fault.
std::string geometry_refused(const std::string& field) {
    return "Please enter a number of 0 or more for the viewing geometry's " + field +
           " (whole pixels for the resolution; 0 leaves the geometry unset).";
}

const std::string kAccuracyRefused =
    "Please enter a number of 0 or more for the tracker accuracy (0 checks nothing).";

TEST_F(SettingsDialogsTest, RefusedEntryShowsMessageAndStoresNothing) {
    const struct {
        QWidget* (*open)(QWidget*);
        const char* entry;
        const char* text;
        std::string message;
    } cases[] = {
        {open_settings, "decimal_places", "abc", "Please enter valid integers."},
        {open_settings, "decimal_places", "2.7", "Please enter valid integers."},
        {open_settings, "sheet_name_max_length", "", "Please enter valid integers."},
        {open_settings, "screen_width_px", "1920.5", geometry_refused("screen resolution width")},
        {open_settings, "screen_height_px", "-1080", geometry_refused("screen resolution height")},
        {open_settings, "viewing_distance_mm", "-600", geometry_refused("viewing distance")},
        {open_settings, "screen_width_mm", "nan", geometry_refused("screen size width")},
        {open_settings, "tracker_accuracy_deg", "-0.5", kAccuracyRefused},
        {open_settings, "tracker_accuracy_deg", "nan", kAccuracyRefused},
        {open_settings, "tracker_accuracy_deg", "one", kAccuracyRefused},
        {open_label_settings, "label_font_size", "12pt", "Please enter valid values."},
        {open_aoi_settings, "aoi_line_width", "2.7", "Please enter valid values."},
    };
    // The file holds only one key before each case, so any write would show as a change.
    const std::string earlier_file = "{\"decimal_places\": 2}";
    test::write_file(scratch / "config.json", earlier_file);

    for (const auto& c : cases) {
        fake.clear_calls();
        QWidget* dialog = c.open(main_window.get());
        // Valid changes in the other fields must not slip through either.
        for (const char* name :
             {"decimal_places", "sheet_name_max_length", "label_font_size", "aoi_line_width"})
            if (auto* entry = dialog->findChild<QLineEdit*>(name)) entry->setText("7");
        // The style list and three check boxes are changed as well; widgets the opened dialog
        // lacks are skipped.
        if (auto* style = dialog->findChild<QComboBox*>("aoi_line_style")) style->setCurrentText("dotted");
        for (const char* name : {"aoi_fill", "coverage_checks", "aoi_statistics"})
            if (auto* box = dialog->findChild<QCheckBox*>(name)) box->setChecked(!box->isChecked());
        // The faulty text is set last, so it replaces the "7" when the faulty entry is one of the
        // four set above.
        field<QLineEdit>(dialog, c.entry)->setText(c.text);

        save(dialog);
        flush_deletes();

        const auto errors = fake.calls_of("error");
        ASSERT_EQ(errors.size(), 1u) << c.entry << " = " << c.text;
        EXPECT_EQ(errors[0].title, "Error");
        EXPECT_EQ(errors[0].text.toStdString(), c.message);
        // The refusal keeps the dialog open and the in-memory settings at their defaults, though
        // valid changes were made in the same dialog.
        EXPECT_TRUE(dialog->isVisible()) << c.entry << " = " << c.text;
        EXPECT_EQ(settings_snapshot(), default_settings()) << c.entry << " = " << c.text;
        EXPECT_EQ(test::read_file(scratch / "config.json"), earlier_file);

        // Once corrected, the same dialog saves.
        field<QLineEdit>(dialog, c.entry)->setText("5");
        save(dialog);
        // isVisible is checked before flush_deletes, since the saved dialog is deleted then and
        // the raw pointer no longer valid.
        EXPECT_FALSE(dialog->isVisible());
        flush_deletes();
        // The corrected save wrote both settings and file, so both are restored before the next
        // case.
        reset_settings_to_defaults();
        test::write_file(scratch / "config.json", earlier_file);
    }
}

TEST_F(SettingsDialogsTest, GeneralSaveWritesIntegersToTheFileAtOnce) {
    set_setting("decimal_places", 3);
    QWidget* dialog = open_settings(main_window.get());
    // The stored 3 shows as "3"; the other entry shows its default, 31, and both check boxes start
    // unchecked.
    EXPECT_EQ(field<QLineEdit>(dialog, "decimal_places")->text(), "3");
    EXPECT_EQ(field<QLineEdit>(dialog, "sheet_name_max_length")->text(), "31");
    QCheckBox* coverage = field<QCheckBox>(dialog, "coverage_checks");
    EXPECT_EQ(coverage->text(), "Overlap-aware coverage and geometry checks");
    EXPECT_FALSE(coverage->isChecked());
    QCheckBox* statistics = field<QCheckBox>(dialog, "aoi_statistics");
    EXPECT_EQ(statistics->text(), "AOI size statistics across files");
    EXPECT_FALSE(statistics->isChecked());

    // Values the dialog does not limit are kept as entered.
    field<QLineEdit>(dialog, "decimal_places")->setText(" -2 ");
    field<QLineEdit>(dialog, "sheet_name_max_length")->setText("10");
    coverage->setChecked(true);
    statistics->setChecked(true);
    save(dialog);

    const auto file = saved();
    EXPECT_EQ(file["coverage_checks"], true);
    EXPECT_EQ(file["aoi_statistics"], true);
    EXPECT_TRUE(analysis_options_setting().aoi_statistics);
    // The value must be written as the integer 10, and the raw text check shows the file puts ": "
    // after each key.
    EXPECT_TRUE(file["sheet_name_max_length"].is_number_integer());
    EXPECT_EQ(file["sheet_name_max_length"], 10);
    EXPECT_EQ(file["decimal_places"], -2);
    EXPECT_NE(test::read_file(scratch / "config.json").find("\"sheet_name_max_length\": 10"),
              std::string::npos);
    // The next batch reads the table per sheet.
    EXPECT_EQ(setting(kSheetNameMaxLength), 10);
    // Save hid the dialog; deferred deletes were not run, so the pointer is still valid here.
    EXPECT_FALSE(dialog->isVisible());
}

// The six fields store their keys; the degree line follows every change.
TEST_F(SettingsDialogsTest, GeneralViewingGeometryShowsPixelsPerDegreeLiveAndStoresItsKeysAndTheAccuracy) {
    set_setting(kScreenWidthMm.name, 531);  // an integer in config.json shows as it is
    QWidget* dialog = open_settings(main_window.get());
    // The line names every field still missing; screen_width_mm is set, so the four others are
    // listed.
    auto* degree = field<QLabel>(dialog, "pixels_per_degree");
    EXPECT_EQ(
        degree->text(),
        "One degree at the screen's centre: not set (missing: screen resolution width, screen resolution "
        "height, screen size height, viewing distance)");
    EXPECT_EQ(field<QLineEdit>(dialog, "screen_width_mm")->text(), "531");
    // Setting the one filled field to 0 makes all five fields 0, and then the line shows "not set"
    // with no missing list.
    field<QLineEdit>(dialog, "screen_width_mm")->setText("0");
    EXPECT_EQ(degree->text(), "One degree at the screen's centre: not set") << "all 0: left unset";
    field<QLineEdit>(dialog, "screen_width_mm")->setText("531");
    EXPECT_EQ(field<QComboBox>(dialog, "stimulus_placement")->currentText(), "Centred at its own pixel size");

    field<QLineEdit>(dialog, "screen_width_px")->setText("1920");
    field<QLineEdit>(dialog, "screen_height_px")->setText("1080");
    field<QLineEdit>(dialog, "screen_height_mm")->setText("298.7");
    EXPECT_EQ(degree->text(), "One degree at the screen's centre: not set (missing: viewing distance)");
    // The last missing field filled in, the line shows the size: 1920/531 ≈ 3.6158 px per mm times
    // 10.4722 mm ≈ 37.87 px, rounded to 37.9.
    field<QLineEdit>(dialog, "viewing_distance_mm")->setText("600");
    // 2·600·tan(0.5°) = 10.4722 mm, at 1920/531 px per mm.
    EXPECT_EQ(degree->text(), "One degree at the screen's centre: 37.9 px");
    // Two fields set back to 0 while the others are set are both named as missing, in the same
    // order as the first message.
    field<QLineEdit>(dialog, "viewing_distance_mm")->setText("0");
    field<QLineEdit>(dialog, "screen_height_px")->setText("0");
    EXPECT_EQ(
        degree->text(),
        "One degree at the screen's centre: not set (missing: screen resolution height, viewing distance)");
    // An invalid entry is reported in place of the missing list, even with the distance still 0.
    field<QLineEdit>(dialog, "screen_height_px")->setText("1080.5");
    EXPECT_EQ(
        degree->text(),
        "One degree at the screen's centre: not set (screen resolution height is not a whole number of 0 "
        "or more)");
    field<QLineEdit>(dialog, "screen_height_px")->setText("1080");
    // Millimetre fields take decimals, so their message leaves out "whole".
    field<QLineEdit>(dialog, "screen_width_mm")->setText("-531");
    EXPECT_EQ(degree->text(),
              "One degree at the screen's centre: not set (screen size width is not a number of 0 or more)");
    field<QLineEdit>(dialog, "screen_width_mm")->setText("531");
    field<QLineEdit>(dialog, "viewing_distance_mm")->setText("600");
    // The placement caption is stored as the word "fit".
    field<QComboBox>(dialog, "stimulus_placement")->setCurrentText("Scaled to fit the screen, centred");
    // Accuracy defaults to 0.0 and shows with its decimal.
    EXPECT_EQ(field<QLineEdit>(dialog, "tracker_accuracy_deg")->text(), "0.0");
    field<QLineEdit>(dialog, "tracker_accuracy_deg")->setText("0.75");
    save(dialog);

    // Only the pixel fields are checked to be written as integers.
    const auto file = saved();
    EXPECT_EQ(file["screen_width_px"], 1920);
    EXPECT_TRUE(file["screen_width_px"].is_number_integer());
    EXPECT_EQ(file["screen_height_px"], 1080);
    EXPECT_EQ(file["screen_width_mm"], 531.0);
    EXPECT_EQ(file["screen_height_mm"], 298.7);
    EXPECT_EQ(file["viewing_distance_mm"], 600.0);
    EXPECT_EQ(file["stimulus_placement"], "fit");
    EXPECT_EQ(file["tracker_accuracy_deg"], 0.75);
    EXPECT_TRUE(viewing_geometry_is_set(viewing_geometry_setting()));
}

TEST_F(SettingsDialogsTest, FontFamilyOutsideTheListShowsUntilAnotherIsPicked) {
    set_setting("label_font_family", "Papyrus");
    QWidget* dialog = open_label_settings(main_window.get());
    // A stored family outside the fixed list of ten leaves the non-editable list with no current
    // item and shows the value as placeholder text.
    auto* family = field<QComboBox>(dialog, "label_font_family");
    ASSERT_TRUE(family);
    EXPECT_FALSE(family->isEditable());
    QStringList items;
    for (int i = 0; i < family->count(); ++i) items << family->itemText(i);
    EXPECT_EQ(items, QStringList({"Arial", "Calibri", "Times New Roman", "Verdana", "Tahoma", "Courier New",
                                  "Georgia", "Comic Sans MS", "Impact", "Trebuchet MS"}));
    EXPECT_EQ(family->currentIndex(), -1);
    EXPECT_EQ(family->placeholderText(), "Papyrus");

    // Saved untouched, the outside value stays.
    save(dialog);
    EXPECT_EQ(saved()["label_font_family"], "Papyrus");

    // Picking a listed family replaces the outside value.
    dialog = open_label_settings(main_window.get());
    family = field<QComboBox>(dialog, "label_font_family");
    EXPECT_EQ(family->placeholderText(), "Papyrus");
    family->setCurrentText("Georgia");
    save(dialog);
    EXPECT_EQ(saved()["label_font_family"], "Georgia");
}

TEST_F(SettingsDialogsTest, CancelledColourChooserChangesNothing) {
    QWidget* dialog = open_label_settings(main_window.get());
    const QColor before = swatch_colour(dialog, "label_font_color_swatch");
    EXPECT_EQ(before, QColor("blue"));

    field<QPushButton>(dialog, "label_font_color_choose")->click();  // no answer queued: cancelled

    // Exactly one chooser call is made, and the fake records its starting colour in the call's
    // title field.
    const auto asked = fake.calls_of("choose_color");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "blue");  // the chooser starts at the current colour
    // The dialog is kept on top only while the chooser is open; its flag is cleared again
    // afterwards.
    EXPECT_TRUE(fake.on_top_while_choosing);
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dialog->isVisible());
    // Cancelling keeps both the swatch colour and its tooltip, so Save stores the old colour.
    EXPECT_EQ(swatch_colour(dialog, "label_font_color_swatch"), before);
    EXPECT_EQ(field<QLabel>(dialog, "label_font_color_swatch")->toolTip(), "blue");

    save(dialog);
    EXPECT_EQ(saved()["label_font_color"], "blue");
}

TEST_F(SettingsDialogsTest, LabelSaveStoresChosenColoursAndKinds) {
    QWidget* dialog = open_label_settings(main_window.get());
    // Queued colours are used in order: the first answers the font colour chooser, the second the
    // background one.
    fake.next_color = {"#1a2b3c", "#000000"};
    field<QPushButton>(dialog, "label_font_color_choose")->click();
    EXPECT_TRUE(fake.on_top_while_choosing);
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(swatch_colour(dialog, "label_font_color_swatch"), QColor("#1a2b3c"));
    field<QPushButton>(dialog, "label_bg_color_choose")->click();
    EXPECT_EQ(swatch_colour(dialog, "label_bg_color_swatch"), QColor("#000000"));
    // The other swatch is untouched.
    EXPECT_EQ(swatch_colour(dialog, "label_font_color_swatch"), QColor("#1a2b3c"));

    // The size must be written as the integer 14; the family, left untouched, keeps its default
    // Arial.
    field<QLineEdit>(dialog, "label_font_size")->setText("14");
    field<QComboBox>(dialog, "label_font_weight")->setCurrentText("normal");
    save(dialog);

    const auto file = saved();
    EXPECT_EQ(file["label_font_color"], "#1a2b3c");
    EXPECT_EQ(file["label_bg_color"], "#000000");
    EXPECT_TRUE(file["label_font_size"].is_number_integer());
    EXPECT_EQ(file["label_font_size"], 14);
    EXPECT_EQ(file["label_font_weight"], "normal");
    EXPECT_EQ(file["label_font_family"], "Arial");
}

TEST_F(SettingsDialogsTest, AoiSaveStoresColourWidthStyleFillColourModeAndExportScale) {
    QWidget* dialog = open_aoi_settings(main_window.get());
    EXPECT_EQ(field<QComboBox>(dialog, "aoi_line_style")->currentText(), "solid");
    // Both caption lists are non-editable and show these defaults on a fresh dialog.
    const struct {
        const char* name;
        QStringList items;
        QString current;
    } lists[] = {
        {"aoi_color_mode",
         {"One colour for all AOIs", "Colour-blind-safe palette", "Each AOI's own colour"},
         "One colour for all AOIs"},
        {"export_scale", {"As shown in the preview", "Stimulus's own pixel size"}, "As shown in the preview"},
    };
    for (const auto& list : lists) {
        auto* combo = field<QComboBox>(dialog, list.name);
        ASSERT_TRUE(combo);
        EXPECT_FALSE(combo->isEditable());
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        EXPECT_EQ(items, list.items);
        EXPECT_EQ(combo->currentText(), list.current);
    }
    EXPECT_TRUE(field<QCheckBox>(dialog, "aoi_fill")->isChecked());
    EXPECT_EQ(swatch_colour(dialog, "aoi_line_color_swatch"), QColor("red"));

    // Width 0 is accepted and written as an integer; captions are stored as words, such as
    // "Colour-blind-safe palette" as "palette" and "Stimulus's own pixel size" as "original".
    fake.next_color = {"#00ff00"};
    field<QPushButton>(dialog, "aoi_line_color_choose")->click();
    field<QLineEdit>(dialog, "aoi_line_width")->setText("0");
    field<QComboBox>(dialog, "aoi_line_style")->setCurrentText("dotted");
    field<QCheckBox>(dialog, "aoi_fill")->setChecked(false);
    field<QComboBox>(dialog, "aoi_color_mode")->setCurrentText("Colour-blind-safe palette");
    field<QComboBox>(dialog, "export_scale")->setCurrentText("Stimulus's own pixel size");
    save(dialog);

    const auto file = saved();
    EXPECT_EQ(file["aoi_color_mode"], "palette");
    EXPECT_EQ(file["export_scale"], "original");
    EXPECT_EQ(file["aoi_line_color"], "#00ff00");
    EXPECT_TRUE(file["aoi_line_width"].is_number_integer());
    EXPECT_EQ(file["aoi_line_width"], 0);
    EXPECT_EQ(file["aoi_line_style"], "dotted");
    EXPECT_TRUE(file["aoi_fill"].is_boolean());
    EXPECT_EQ(file["aoi_fill"], false);
    // Keys keep the table's order in the file.
    std::vector<std::string> keys;
    // Comparing key sequences shows Save writes keys in the default table's order.
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    std::vector<std::string> default_keys;
    for (const auto& [key, value] : default_settings().items()) default_keys.push_back(key);
    EXPECT_EQ(keys, default_keys);
}

TEST_F(SettingsDialogsTest, CaptionedListsStoreTheirWordsAndKeepAnUnknownOne) {
    struct Case {
        const char* key;
        const char* stored;
        const char* shown;  // the caption, or the placeholder of an unknown value
        const char* picked;
        const char* stored_after;
    };
    // Each case stores a word, opens the AOI dialog, checks what the list shows, may pick a
    // caption, and checks the word saved. An unknown word, even an empty one, leaves no current
    // item, shows "word (unknown)" as placeholder and is saved unchanged; a picked caption
    // replaces it with its own word.
    const Case cases[] = {
        {"aoi_color_mode", "file", "Each AOI's own colour", "", "file"},
        {"aoi_color_mode", "rainbow", "rainbow (unknown)", "", "rainbow"},
        {"aoi_color_mode", "rainbow", "", "Colour-blind-safe palette", "palette"},
        {"export_scale", "original", "Stimulus's own pixel size", "As shown in the preview", "display"},
        {"export_scale", "", " (unknown)", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.stored + " " + c.picked);
        set_setting(c.key, c.stored);
        QWidget* dialog = open_aoi_settings(main_window.get());
        auto* combo = field<QComboBox>(dialog, c.key);
        ASSERT_TRUE(combo);
        // An empty shown skips this check; a known word shows its caption as current text, an
        // unknown one as placeholder.
        if (*c.shown) {
            EXPECT_EQ(combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText(), c.shown);
        }
        // With no current item, the tooltip names the list's first caption, the one a fresh dialog
        // shows by default.
        if (combo->currentIndex() < 0) {
            EXPECT_TRUE(combo->toolTip().contains(std::string(c.key) == "export_scale"
                                                      ? "As shown in the preview"
                                                      : "One colour for all AOIs"));
        }
        // An empty picked leaves the list untouched, so the stored word is saved as it was.
        if (*c.picked) combo->setCurrentText(c.picked);
        save(dialog);
        EXPECT_EQ(saved()[c.key], c.stored_after);
    }
}

}  // namespace
}  // namespace qo
