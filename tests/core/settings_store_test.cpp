/*
 * Tests the settings store. load_config merges a JSON file into the in-memory defaults, replacing
 * values in their place and appending new keys in file order, and logs one error line for a file
 * it cannot use. save_config writes the table back in a fixed one-line format through link chains,
 * never replacing anything but a regular file and leaving no temporary. Typed reads fall back on
 * defaults, and settings_in_effect records the value each row's consumers use and names unusable
 * stored values. The fixture logs to a scratch folder and resets the settings, which are state
 * shared across tests and threads.
 */
#include "settings_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app_log.h"
#include "fifo_guard.h"
#include "file_size_limit.h"
#include "scratch_dir.h"
#include "utf8_text.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::read_file;
using test::write_file;

// The exact text save_config writes for the defaults: one line, keys in default order, ", " and ":
// " as separators, whole doubles still with a point, and no trailing newline.
const std::string kDefaultText =
    R"({"decimal_places": 1, "sheet_name_max_length": 31, "label_font_family": "Arial", )"
    R"("label_font_size": 10, "label_font_weight": "bold", "label_font_color": "blue", )"
    R"("label_bg_color": "white", "line_style": "solid", "line_width": 2, "aoi_line_color": "red", )"
    R"("aoi_line_width": 2, "aoi_line_style": "solid", "aoi_fill": true, "coverage_checks": false, )"
    R"("aoi_color_mode": "single", "export_scale": "display", "screen_width_px": 0, )"
    R"("screen_height_px": 0, "screen_width_mm": 0.0, "screen_height_mm": 0.0, )"
    R"("viewing_distance_mm": 0.0, "stimulus_placement": "centre", )"
    R"("aoi_statistics": false, "aoi_groups": {}, "methods_sheet": false, "key_frames": "first", )"
    R"("tracker_accuracy_deg": 0.0, "conditions": {}, "aoi_name_matching": "exact"})";

class SettingsStore : public ::testing::Test {
protected:
    // open_log points the log at this test's folder, and the reset drops whatever an earlier test
    // stored.
    void SetUp() override {
        open_log(dir / kLogFileName);
        reset_settings_to_defaults();
    }
    std::string log_text() const { return read_file(dir / kLogFileName); }
    // Lists every entry except the config and log files, so any leftover temporary shows up as an
    // unexpected name.
    std::vector<std::string> temp_leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const auto name = entry.path().filename().string();
            if (name != kConfigFileName && name != kLogFileName) names.push_back(name);
        }
        return names;
    }

    test::ScratchDir dir;
};

// A missing file is not an error, so nothing is logged.
TEST_F(SettingsStore, NoFileKeepsDefaultsSilentlyAndSavesTheExactDefaultText) {
    load_config();
    EXPECT_EQ(settings_snapshot(), default_settings());
    EXPECT_EQ(log_text(), "");

    save_config();
    EXPECT_EQ(read_file(dir / kConfigFileName), kDefaultText);
    EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});
}

TEST_F(SettingsStore, MergeReplacesInPlaceAndAppendsNewKeysInFileOrder) {
    // A byte-order mark, as some editors write, is accepted.
    write_file(dir / kConfigFileName,
               "\xef\xbb\xbf"
               R"({"zeta": [1, {"b": null}], "decimal_places": 3, "alpha": false})");
    load_config();
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(setting(kDecimalPlaces), 3);
    EXPECT_EQ(setting(kLabelFontFamily), "Arial");

    save_config();
    std::string expected = kDefaultText;
    // 19 is the length of "decimal_places": 1 with its quotes, so only the value changes in place.
    // pop_back removes the closing brace before the new keys are appended.
    expected.replace(expected.find("\"decimal_places\": 1"), 19, "\"decimal_places\": 3");
    expected.pop_back();
    expected += R"(, "zeta": [1, {"b": null}], "alpha": false})";
    EXPECT_EQ(read_file(dir / kConfigFileName), expected);
}

TEST_F(SettingsStore, DamagedFileLogsOneLineAndDefaultsStand) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"array", "[1, 2]"},
        {"plain text", "plain text"},
        {"string top level", R"("decimal_places")"},
        {"truncated", R"({"decimal_places": 3)"},
        {"invalid UTF-8 in a value", "{\"decimal_places\": 3, \"label_font_family\": \"Caf\xe9\"}"},
        {"overlong encoding", "{\"x\": \"\xc0\xaf\"}"},
        {"empty file", ""},
        // The JSON reader would stop at the NUL and take the first object.
        {"NUL after the object", "{\"decimal_places\": 3}\0{\"b\": 2}"s},
        {"NUL at the end", "{\"decimal_places\": 3}\0"s},
        {"absurd nesting", "{\"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}"},
    };
    // Each case gets its own log file, so the single-newline check sees only that case's line.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, a value read in an earlier case could stay in memory and hide
        // whether this case kept the defaults.
        reset_settings_to_defaults();
        const fs::path log_path = dir / ("case" + std::to_string(n++) + ".log");
        open_log(log_path);
        write_file(dir / kConfigFileName, c.content);
        load_config();
        EXPECT_EQ(settings_snapshot(), default_settings());
        const std::string log = read_file(log_path);
        EXPECT_NE(log.find(" - ERROR - Failed to load config: "), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// A folder cannot be read as a file, and a pipe nobody writes to would hold up a plain open. Both
// must be logged with their path, once.
TEST_F(SettingsStore, UnreadableOrSpecialFileIsReportedWithoutBlocking) {
    fs::create_directory(dir / "folder");
    const test::LoneFifo fifo(dir / "fifo");  // nobody writes to it
    for (const char* name : {"folder", "fifo"}) {
        SCOPED_TRACE(name);
        const fs::path log_path = dir / (name + ".log"s);
        open_log(log_path);
        load_config(dir / name);
        EXPECT_EQ(settings_snapshot(), default_settings());
        const std::string log = read_file(log_path);
        EXPECT_NE(log.find("ERROR - Failed to load config: " + (dir / name).string()), std::string::npos)
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    EXPECT_FALSE(fifo.waited());
}

TEST_F(SettingsStore, ParserDescriptionIsCutButPathsStayWhole) {
    // The parser quotes the offending token whole: here 100,000 digits, and a
    // string of 60,000 two-byte letters cut somewhere inside one of them.
    const std::string cases[] = {
        R"({"decimal_places": )" + std::string(100000, '7') + "}",
        R"({"label_font_family": ")" +
            [] {
                std::string s;
                for (int i = 0; i < 60000; ++i) s += "\xc3\xa9";
                return s;
            }() +
            R"(\q"})",
    };
    int n = 0;
    for (const auto& content : cases) {
        SCOPED_TRACE(n);
        const fs::path log_path = dir / ("case" + std::to_string(n++) + ".log");
        open_log(log_path);
        write_file(dir / kConfigFileName, content);
        load_config();
        const std::string log = read_file(log_path);
        // The parser's description is shortened: the whole log stays under 500 bytes, no cut falls
        // inside a character, and the cut is marked just before the newline.
        EXPECT_NE(log.find(" - ERROR - Failed to load config: "), std::string::npos) << log.substr(0, 400);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_LT(log.size(), 500u);
        EXPECT_EQ(invalid_utf8_offset(log), std::string::npos);
        EXPECT_NE(log.find("\xe2\x80\xa6\n"), std::string::npos) << log;  // ends with an ellipsis
    }

    // An unreadable file at a long path names all of it.
    const fs::path deep = dir / std::string(250, 'd') / std::string(250, 'e') / kConfigFileName;
    fs::create_directories(deep);
    open_log(dir / "deep.log");
    load_config(deep);
    EXPECT_NE(read_file(dir / "deep.log").find("Failed to load config: " + deep.string() + ": "),
              std::string::npos);
}

TEST_F(SettingsStore, ManyKeysKeepTheirOrderAndValues) {
    // Keys were searched one by one while reading and merging: quadratic,
    // seconds for a file like this one.
    constexpr int kKeys = 40000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) {
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        // Halfway through, decimal_places overrides a default but keeps the default's position,
        // and nested repeats a key inside its own value.
        if (i == kKeys / 2) text += R"("decimal_places": 4, "nested": {"a": 1, "b": 2, "a": 3}, )";
    }
    text += R"("k0": "last"})";  // a repeated key keeps its first place and takes the last value
    write_file(dir / kConfigFileName, text);
    load_config();
    EXPECT_EQ(log_text(), "");

    const auto table = settings_snapshot();
    // The count is the defaults, the 40,000 k keys and nested; the repeated k0 adds no entry.
    ASSERT_EQ(table.size(), default_settings().size() + kKeys + 1);
    auto it = table.items().begin();
    for (const auto& [key, value] : default_settings().items()) {
        EXPECT_EQ(it.key(), key);
        // The defaults come first, in their own order, with decimal_places taking the file's 4.
        EXPECT_EQ(it.value(), key == kDecimalPlaces.name ? SettingValue(4) : value) << key;
        ++it;
    }
    for (int i = 0; i < kKeys; ++i, ++it) {
        ASSERT_EQ(it.key(), "k" + std::to_string(i));
        EXPECT_EQ(it.value(), i == 0 ? SettingValue("last") : SettingValue(i)) << i;
        // nested follows k20000, the key written just before it.
        if (i == kKeys / 2) {
            ++it;
            ASSERT_EQ(it.key(), "nested");
            EXPECT_EQ(it.value().dump(), R"({"a":1,"b":2,"a":3})") << "kept as written";
        }
    }
}

// A group given twice is kept as written, so the groups read as not usable
// instead of the last definition quietly winning; saving keeps both.
TEST_F(SettingsStore, AGroupGivenTwiceIsNotUsableAndSavedAsWritten) {
    write_file(dir / kConfigFileName,
               R"({"aoi_groups": {"Faces": ["Face*"], "Text": [], "Faces": ["Eye*"]}, "decimal_places": 2})");
    load_config();
    EXPECT_EQ(log_text(), "");
    // A repeated group name makes the stored value unusable, so the typed read gives an empty
    // object while the stored text is kept for saving.
    EXPECT_EQ(setting(kAoiGroups), SettingValue::object());
    const SettingsInEffect settings = settings_in_effect();
    ASSERT_EQ(settings.unusable.size(), 1u);
    EXPECT_EQ(
        unusable_setting_text(settings.unusable[0]),
        R"(Setting aoi_groups: {"Faces": ["Face*"], "Text": [], "Faces": ["Eye*"]} is not usable, {} used)");
    save_config();
    EXPECT_NE(read_file(dir / kConfigFileName)
                  .find(R"("aoi_groups": {"Faces": ["Face*"], "Text": [], "Faces": ["Eye*"]})"),
              std::string::npos);
}

TEST_F(SettingsStore, NonAsciiAndAstralCharactersAreEscapedAndReadBackUnchanged) {
    // Raw UTF-8 in, lower-case \u escapes and a surrogate pair out.
    write_file(dir / kConfigFileName,
               "{\"label_font_family\": \"Caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\", "
               "\"caf\xc3\xa9\": \"\\u00C9\"}");
    load_config();
    EXPECT_EQ(setting(kLabelFontFamily), "Caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac");
    save_config();
    const std::string saved = read_file(dir / kConfigFileName);
    EXPECT_NE(saved.find(R"("label_font_family": "Caf\u00e9 \ud83d\ude00 \u20ac")"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find(R"("caf\u00e9": "\u00c9"})"), std::string::npos) << saved;

    // A saved file loads and saves back to the very same bytes.
    reset_settings_to_defaults();
    load_config();
    save_config();
    EXPECT_EQ(read_file(dir / kConfigFileName), saved);
}

TEST(SettingsJsonText, WritesEveryKindInTheOneLineFormat) {
    using json = nlohmann::ordered_json;
    const struct {
        json value;
        const char* text;
    } cases[] = {
        {json::parse(R"({"a": 1, "b": [true, false, null], "c": {}, "d": []})"),
         R"({"a": 1, "b": [true, false, null], "c": {}, "d": []})"},
        {json(-42), "-42"},
        {json(18446744073709551615ull), "18446744073709551615"},
        {json(3.0), "3.0"},
        {json(-0.0), "-0.0"},
        {json(0.1), "0.1"},
        {json(2.5e-05), "2.5e-05"},
        {json(0.0001), "0.0001"},
        {json(1e16), "1e+16"},
        {json(123456.789), "123456.789"},
        {json(1.7976931348623157e308), "1.7976931348623157e+308"},
        {json(5e-324), "5e-324"},
        {json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {json("q\"b\\s/\n\r\t\b\f\x01\x7f"), R"("q\"b\\s/\n\r\t\b\f\u0001\u007f")"},
        {json("\xef\xbf\xbf\xf4\x8f\xbf\xbf"), R"("\uffff\udbff\udfff")"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_json_text(c.value), c.text) << c.value.dump();
}

using test::FileSizeLimit;

TEST_F(SettingsStore, FailedSaveIsLoggedAndLeavesTheEarlierFileWhole) {
    write_file(dir / kConfigFileName, R"({"decimal_places": 2})");
    set_setting("label_font_family", std::string(200, 'x'));
    {
        FileSizeLimit limit(400);  // room for the log line, not for the settings
        save_config();
    }
    // The failed save leaves the earlier text and no temporary behind, and memory keeps the new
    // value for a later save.
    EXPECT_EQ(read_file(dir / kConfigFileName), R"({"decimal_places": 2})");
    EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});
    EXPECT_NE(log_text().find("ERROR - Failed to save config: "), std::string::npos) << log_text();
    EXPECT_EQ(setting(kLabelFontFamily), std::string(200, 'x'));  // memory keeps it

    // A folder that cannot exist: its parent is a regular file.
    write_file(dir / "plain", "");
    save_config(dir / "plain" / kConfigFileName);
    const std::string log = log_text();
    // Two lines: one for each failed save.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// config.json as a named pipe, or a link to one: the save is refused with one
// log line naming what it is, and the pipe stays a pipe that nothing opened.
TEST_F(SettingsStore, SaveNeverReplacesANamedPipe) {
    test::FifoGuard fifo(dir / "pipe");
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link);
        const fs::path config = dir / (through_link ? "linked.json" : "pipe");
        if (through_link) fs::create_symlink("pipe", config);
        save_config(config);
        EXPECT_EQ(fs::status(fifo.path()).type(), fs::file_type::fifo);
    }
    const std::string log = log_text();
    // Each refused save logs exactly one line, and at least one names the pipe as a named pipe.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("ERROR - Failed to save config: " + (dir / "pipe").string() +
                       ": it is a named pipe, not a regular file\n"),
              std::string::npos)
        << log;
    // Only the pipe and the link remain: neither refused save left a temporary.
    std::vector<std::string> left = temp_leftovers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"linked.json", "pipe"}));
    EXPECT_FALSE(fifo.opened());
}

// Settings kept in a dotfiles folder: the save writes through the link chain
// and leaves every link in place.
TEST_F(SettingsStore, SaveWritesThroughSymbolicLinks) {
    fs::create_directories(dir / "dotfiles" / "store");
    write_file(dir / "dotfiles" / "store" / "real.json", "{}");
    const struct {
        const char* link_to;  // what config.json points at
        fs::path written;     // where the text must land
    } cases[] = {
        {"dotfiles/store/real.json", dir / "dotfiles" / "store" / "real.json"},
        {"dotfiles/hop.json", dir / "dotfiles" / "store" / "real.json"},       // relative to its own folder
        {"dotfiles/store/new.json", dir / "dotfiles" / "store" / "new.json"},  // dangling: created
    };
    fs::create_symlink("store/real.json", dir / "dotfiles" / "hop.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link_to);
        // Each case replaces config.json with a fresh link. The save must follow it to the final
        // target, creating that target when the link dangles, and leave the link unchanged.
        fs::remove(dir / kConfigFileName);
        fs::create_symlink(c.link_to, dir / kConfigFileName);
        // Storing the link text gives each case's written file a mark showing it came from that
        // case.
        set_setting("probe", c.link_to);
        save_config();
        EXPECT_TRUE(fs::is_symlink(dir / kConfigFileName));
        EXPECT_EQ(fs::read_symlink(dir / kConfigFileName), c.link_to);
        EXPECT_NE(read_file(c.written).find(c.link_to), std::string::npos) << read_file(c.written);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "hop.json"));
    // dotfiles is the only extra top-level entry, so no temporary was left next to the link.
    EXPECT_EQ(temp_leftovers(), std::vector<std::string>{"dotfiles"});
    std::vector<std::string> stored;
    for (const auto& entry : fs::directory_iterator(dir / "dotfiles" / "store"))
        stored.push_back(entry.path().filename().string());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"new.json", "real.json"}));
    EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();

    // A link into a folder that does not exist, and a loop: logged, links untouched.
    for (const char* bad : {"missing/config.json", "config.json"}) {
        SCOPED_TRACE(bad);
        fs::remove(dir / kConfigFileName);
        fs::create_symlink(bad, dir / kConfigFileName);
        save_config();
        EXPECT_EQ(fs::read_symlink(dir / kConfigFileName), bad);
    }
    const std::string log = log_text();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("ERROR - Failed to save config: "), std::string::npos) << log;
    EXPECT_EQ(temp_leftovers(), std::vector<std::string>{"dotfiles"});
}

// An integer read accepts a double only when it is whole and fits in 64 bits, so 3.5, 1e300 and
// the largest unsigned value fall back to -1. Text reads take only strings and bool reads only
// booleans.
TEST_F(SettingsStore, TypedReadsFallBackOnMissingKeysAndWrongKinds) {
    using json = nlohmann::ordered_json;
    const struct {
        json value;
        std::int64_t as_int;
        std::string as_text;
        bool as_bool;
    } cases[] = {
        {json(7), 7, "fb", false},
        {json(-3), -3, "fb", false},
        {json(3.0), 3, "fb", false},
        {json(3.5), -1, "fb", false},
        {json(1e300), -1, "fb", false},
        {json(18446744073709551615ull), -1, "fb", false},
        {json("12"), -1, "12", false},
        {json(true), -1, "fb", true},
        {json::array({1, 2}), -1, "fb", false},
        {json(nullptr), -1, "fb", false},
    };
    constexpr IntSetting int_probe{"probe", -1};
    constexpr TextSetting text_probe{"probe", "fb"};
    constexpr BoolSetting bool_probe{"probe", false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        set_setting("probe", c.value);
        EXPECT_EQ(setting(int_probe), c.as_int);
        EXPECT_EQ(setting(text_probe), c.as_text);
        EXPECT_EQ(setting(bool_probe), c.as_bool);
    }
    // For setting_clamped the last two numbers act as the lower and upper bounds: the default 9
    // reads as 9 plainly and as 5 clamped.
    constexpr IntSetting missing{"missing", 9, 0, 5};
    EXPECT_EQ(setting(missing), 9);
    EXPECT_EQ(setting_clamped(missing), 5);
    // A key that is absent reads as null, not as any default.
    EXPECT_TRUE(setting_value("missing").is_null());
}

// What a run records: the value each row's consumers use, and which stored
// values they could not use.
TEST_F(SettingsStore, ValuesInEffectAreWhatTheTypedReadsGiveAndUnusableOnesAreNamed) {
    using json = nlohmann::ordered_json;
    const struct {
        SettingRow row;
        json stored;
        json in_effect;
        bool usable;
    } cases[] = {
        {&kDecimalPlaces, "three", 1, false},
        {&kDecimalPlaces, 2.5, 1, false},
        {&kDecimalPlaces, 3.0, 3, true},
        {&kDecimalPlaces, -2, -2, true},  // rounds to hundreds
        {&kSheetNameMaxLength, 0, 31, true},
        {&kSheetNameMaxLength, 40, 31, true},
        {&kSheetNameMaxLength, 12, 12, true},
        {&kLabelFontSize, 0, 1, true},
        {&kLineWidth, std::int64_t{1} << 40, 1000, true},
        {&kAoiLineWidth, nullptr, 2, false},
        {&kLabelFontWeight, "heavy", "normal", false},
        {&kLineStyle, "dashed", "solid", false},
        {&kAoiLineStyle, "dashed", "dotted", false},
        {&kAoiLineStyle, "solid", "solid", true},
        {&kAoiColorMode, "rainbow", "single", false},
        {&kAoiColorMode, "Palette", "single", false},
        {&kExportScale, 1, "display", false},
        {&kExportScale, "original", "original", true},
        {&kCoverageChecks, 1, false, false},
        {&kAoiFill, "false", true, false},
        {&kLabelFontColor, "no such colour", "no such colour", true},
        {&kLabelBgColor, json::array({255, 255, 255}), "white", false},
        {&kLabelFontFamily, "", "", true},
        {&kScreenWidthPx, 1920, 1920, true},
        {&kScreenWidthPx, -1920, 0, false},
        {&kScreenHeightPx, 1080.5, 0, false},
        {&kScreenWidthMm, 531, 531, true},  // an integer is a number too
        {&kScreenWidthMm, 531.5, 531.5, true},
        {&kScreenHeightMm, -299.0, 0.0, false},
        {&kViewingDistanceMm, "600", 0.0, false},
        {&kViewingDistanceMm, nullptr, 0.0, false},
        {&kViewingDistanceMm, 1e308, 1e308, true},
        {&kStimulusPlacement, "center", "centre", false},
        {&kStimulusPlacement, "fit", "fit", true},
        {&kAoiGroups, json::object({{"Z", {"Z*"}}, {"A", json::array()}}),
         json::object({{"Z", {"Z*"}}, {"A", json::array()}}), true},
        {&kAoiGroups, json::array({"Face*"}), json::object(), false},
        {&kAoiGroups, "Face*", json::object(), false},
        {&kAoiGroups, 0, json::object(), false},
        {&kAoiGroups, json::object({{"Faces", "Face*"}}), json::object(), false},
        {&kAoiGroups, json::object({{"Faces", {"Face*", nullptr}}}), json::object(), false},
        {&kAoiGroups, json::object({{"", {"Face*"}}}), json::object(), false},
        {&kConditions, json::object({{"con", {"*_con.aois"}}, {"inc", {"*_inc.aois"}}}),
         json::object({{"con", {"*_con.aois"}}, {"inc", {"*_inc.aois"}}}), true},
        {&kConditions, json::array({"*_con.aois"}), json::object(), false},
        {&kConditions, json::object({{"con", "*_con.aois"}}), json::object(), false},
        {&kAoiNameMatching, "trimmed_casefold", "trimmed_casefold", true},
        {&kAoiNameMatching, "casefold", "exact", false},
    };
    // An unrelated key shows that settings_in_effect copies keys it has no row for unchanged.
    set_setting("extra", json::object({{"kept", true}}));
    for (const auto& c : cases) {
        // SettingRow holds a pointer to one of the typed rows; visit takes the name from whichever
        // it holds.
        const std::string name = std::visit([](const auto* key) { return std::string(key->name); }, c.row);
        SCOPED_TRACE(name + " = " + c.stored.dump());
        set_setting(name, c.stored);
        const SettingsInEffect settings = settings_in_effect();
        json expected = settings_snapshot();
        expected[name] = c.in_effect;
        EXPECT_EQ(settings.values, expected);
        // The consumers' own reads agree with what is recorded.
        const json typed = std::visit(
            [](const auto* key) -> json {
                // Integer rows compare through setting_clamped, because their value in effect is
                // the clamped one: sheet_name_max_length 40 gives 31.
                if constexpr (std::is_same_v<decltype(key), const IntSetting*>)
                    return setting_clamped(*key);
                else
                    return setting(*key);
            },
            c.row);
        EXPECT_EQ(typed, c.in_effect);
        if (c.usable) {
            EXPECT_TRUE(settings.unusable.empty());
        } else {
            ASSERT_EQ(settings.unusable.size(), 1u);
            EXPECT_EQ(settings.unusable[0].key, name);
            EXPECT_EQ(settings.unusable[0].stored, c.stored);
            EXPECT_EQ(settings.unusable[0].used, c.in_effect);
        }
        // Restoring the default keeps each case's expected table to one changed key and the
        // unusable list to at most one entry.
        set_setting(name, default_settings()[name]);
    }

    set_setting(kAoiColorMode, "rainbow");
    set_setting(kDecimalPlaces.name, "three");
    set_setting(kLabelFontFamily.name, 7);
    set_setting(kCoverageChecks.name, 1);
    std::vector<std::string> texts;
    for (const auto& entry : settings_in_effect().unusable) texts.push_back(unusable_setting_text(entry));
    // The list follows default key order, not the order of setting: aoi_color_mode was set first
    // yet comes last.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"(Setting decimal_places: "three" is not usable, 1 used)",
                         R"(Setting label_font_family: 7 is not usable, "Arial" used)",
                         R"(Setting coverage_checks: 1 is not usable, false used)",
                         R"(Setting aoi_color_mode: "rainbow" is not usable, "single" used)",
                     }));
    // A 10,000-byte value ending in a newline is shortened and keeps the text on one line.
    set_setting(kAoiColorMode, std::string(10000, 'x') + "\n");
    const std::string long_text = unusable_setting_text(settings_in_effect().unusable.back());
    EXPECT_LT(long_text.size(), 300u) << "a long value is cut short";
    EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

// A text outside a row's choices is recorded as the choice it acts as; the
// drawing code's reading of the stored text must say the same.
TEST(SettingChoices, OtherTextsActAsTheChoiceTheyAreRecordedAs) {
    const struct {
        const TextSetting& key;
        int (*reading)(std::string_view);
    } rows[] = {
        {kLabelFontWeight, [](std::string_view v) { return int(label_font_bold(v)); }},
        {kLineStyle, [](std::string_view v) { return int(leader_line_dashed(v)); }},
        {kAoiLineStyle, [](std::string_view v) { return int(outline_dashed(v)); }},
        {kAoiColorMode, [](std::string_view v) { return int(aoi_color_mode(v)); }},
        {kExportScale, [](std::string_view v) { return int(export_at_original_size(v)); }},
    };
    const std::vector<std::string> texts{"",        "dashed",   "dotted",    "solid",   "Solid", "bold",
                                         "normal",  "BOLD",     "single",    "palette", "file",  "rainbow",
                                         "display", "original", "original ", "dotted\n"};
    // For every text, the drawing code's reading must match its reading of the recorded choice. A
    // text is usable only when it equals a choice exactly, so different case or a trailing space
    // makes it unusable.
    for (const auto& row : rows) {
        for (const std::string& text : texts) {
            const SettingReading reading = read_setting(row.key, text);
            EXPECT_EQ(row.reading(text), row.reading(reading.used.get<std::string>()))
                << row.key.name << " = \"" << text << "\" recorded as " << reading.used;
            EXPECT_EQ(reading.usable, std::find(row.key.choices.begin(), row.key.choices.end(), text) !=
                                          row.key.choices.end());
        }
    }
}

// Three readers loop while the writer alternates a 1000-byte and a 3000-byte value. Any text other
// than those two and the default counts as torn.
TEST_F(SettingsStore, ReadersOnOtherThreadsNeverSeeAHalfWrittenValue) {
    const std::string a(1000, 'a');
    const std::string b(3000, 'b');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string value = setting(kLabelFontFamily);
                if (value != a && value != b && value != "Arial") ++torn;
            }
        });
    }
    for (int i = 0; i < 20000; ++i) set_setting("label_font_family", i % 2 ? a : b);
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace qo
