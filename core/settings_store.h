#pragma once
// Process-wide settings table ("config") and its file, config.json.
// Readers on any thread; writes happen on the UI thread. Every single read and
// write is guarded, so a worker never sees a half-written value.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "setting_keys.h"

namespace qo {

using SettingValue = nlohmann::ordered_json;

inline constexpr const char* kConfigFileName = "config.json";

// The defaults of every row, in table order.
const nlohmann::ordered_json& default_settings();

// Refills the table with the defaults (start-up; tests).
void reset_settings_to_defaults();

// Merges config.json (or `path`) over the table. Missing file: silent no-op.
// Any failure logs "Failed to load config: {error}" and leaves the defaults.
void load_config(const std::filesystem::path& path = kConfigFileName);

// Parses JSON text as config.json is read: objects keep their members in order,
// a name given twice as often as it is given (so a reader can refuse it); a
// NUL character or nesting deeper than 1000 levels is refused. Throws
// std::runtime_error with the parser's description.
nlohmann::ordered_json parse_settings_json(const std::string& text);

// Writes the whole table as one line of ASCII JSON, replacing the file whole
// (AtomicFile: through symbolic links, the earlier file intact on failure).
// Failures are logged as "Failed to save config: {error}" only.
void save_config(const std::filesystem::path& path = kConfigFileName);

// The exact one-line text save_config writes for a JSON value.
std::string settings_json_text(const nlohmann::ordered_json& value);

// A copy of the whole table, in order.
nlohmann::ordered_json settings_snapshot();

// Raw access by name, for keys without a row (a hand-edited config.json may carry
// any) and for showing a stored value as it stands. A missing key reads as null.
SettingValue setting_value(std::string_view key);
void set_setting(std::string_view key, SettingValue value);

// A stored value as its row reads it: the value the program works with, and
// whether the stored value was usable. Not usable: a missing key, a value of the
// wrong kind (an integer is any number without a fraction that fits 64 bits, a
// number any finite one), a value of a shape its row's reader refuses, a number below its row's minimum, an
// integer outside limits the row does not keep it within, or a text outside the row's choices; the row's
// default is used, or for such a text the choice other texts act as. An integer outside the row's limits is
// usable: it is kept within them as the row says. Colours are texts here; whether a text names a colour only
// the drawing side can tell.
struct SettingReading {
    SettingValue used;
    bool usable = true;
};
SettingReading read_setting(const IntSetting& key, const SettingValue& stored);
SettingReading read_setting(const NumberSetting& key, const SettingValue& stored);
SettingReading read_setting(const TextSetting& key, const SettingValue& stored);
SettingReading read_setting(const BoolSetting& key, const SettingValue& stored);
SettingReading read_setting(const JsonSetting& key, const SettingValue& stored);

struct UnusableSetting {
    std::string key;
    SettingValue stored;
    SettingValue used;
};

// "Setting {key}: {stored} is not usable, {used} used", the values as JSON text
// (a long one cut short).
std::string unusable_setting_text(const UnusableSetting& entry);

struct SettingsInEffect {
    // The whole table in order, each row's key holding the value the program
    // uses; keys without a row as they are stored.
    nlohmann::ordered_json values;
    std::vector<UnusableSetting> unusable;  // in table order
};

// One reading of the whole table, for what a run records about its settings.
SettingsInEffect settings_in_effect();

// Typed reads through a key's row (read_setting): what is not usable yields the
// row's default, so a hand-edited config.json never takes the program down.
std::int64_t setting(const IntSetting& key);  // not yet kept within the row's limits
double setting(const NumberSetting& key);
std::string setting(const TextSetting& key);
bool setting(const BoolSetting& key);
SettingValue setting(const JsonSetting& key);
// The integer within the row's limits.
std::int64_t setting_clamped(const IntSetting& key);

void set_setting(const IntSetting& key, std::int64_t value);
void set_setting(const NumberSetting& key, double value);
void set_setting(const TextSetting& key, std::string value);
void set_setting(const BoolSetting& key, bool value);
void set_setting(const JsonSetting& key, SettingValue value);

}  // namespace qo
