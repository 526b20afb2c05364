#pragma once
// One row per settings key: its name, kind, default and the limits its consumers
// apply. Every read and write of the table goes through these rows, so a key's
// name and default live here and nowhere else.

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace qo {

// What a consumer makes of a stored integer outside a row's limits.
enum class OutOfRange {
    clamp,        // the nearer limit
    use_default,  // the row's default
    not_usable,   // the row's default, and the stored value counts as not usable
};

struct IntSetting {
    std::string_view name;
    std::int64_t fallback;
    // The range a consumer keeps a stored value to before use (setting_clamped);
    // the dialogs store whatever integer the user enters.
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
    OutOfRange outside = OutOfRange::clamp;
};

// Any finite number, integers included.
struct NumberSetting {
    std::string_view name;
    double fallback;
    // Below it the stored value is not usable and the default is used.
    double min = -std::numeric_limits<double>::infinity();
};

struct TextSetting {
    std::string_view name;
    std::string_view fallback;
    // The values a dialog offers; empty for free text and colours.
    std::span<const std::string_view> choices = {};
    // With choices: the choice any other text acts as; empty for the default.
    std::string_view otherwise = {};
};

struct BoolSetting {
    std::string_view name;
    bool fallback;
};

// A JSON value of a shape a reader checks; any other stored value is not usable
// and the default is used.
struct JsonSetting {
    std::string_view name;
    std::string_view fallback;  // as JSON text
    // Why a value cannot be used; empty when it can.
    std::string (*shape_error)(const nlohmann::ordered_json& value);
};

using SettingRow = std::variant<const IntSetting*, const NumberSetting*, const TextSetting*,
                                const BoolSetting*, const JsonSetting*>;

std::string aoi_groups_shape_error(const nlohmann::ordered_json& value);  // aoi_groups_shape.h
std::string conditions_shape_error(const nlohmann::ordered_json& value);  // aoi_groups_shape.h

inline constexpr std::array<std::string_view, 2> kFontWeights{"normal", "bold"};
inline constexpr std::array<std::string_view, 2> kLineStyles{"solid", "dotted"};
inline constexpr std::array<std::string_view, 3> kAoiColorModes{"single", "palette", "file"};
inline constexpr std::array<std::string_view, 2> kExportScales{"display", "original"};
inline constexpr std::array<std::string_view, 2> kStimulusPlacements{"centre", "fit"};
inline constexpr std::array<std::string_view, 2> kKeyFrameChoices{"first", "all"};
inline constexpr std::array<std::string_view, 3> kNameMatchings{"exact", "trimmed", "trimmed_casefold"};

inline constexpr IntSetting kDecimalPlaces{"decimal_places", 1};
// Below 1 or above the format's 31 characters, sheet names use 31 (results workbook).
inline constexpr IntSetting kSheetNameMaxLength{"sheet_name_max_length", 31, 1, 31, OutOfRange::use_default};
inline constexpr TextSetting kLabelFontFamily{"label_font_family", "Arial"};
// Sizes no font has (zero, negative) draw at 1.
inline constexpr IntSetting kLabelFontSize{"label_font_size", 10, 1, 1000};
// Bold only for exactly "bold" (label_font_bold).
inline constexpr TextSetting kLabelFontWeight{"label_font_weight", "bold", kFontWeights, "normal"};
inline constexpr TextSetting kLabelFontColor{"label_font_color", "blue"};
inline constexpr TextSetting kLabelBgColor{"label_bg_color", "white"};
inline constexpr TextSetting kLineStyle{"line_style", "solid", kLineStyles};
inline constexpr IntSetting kLineWidth{"line_width", 2, 0, 1000};
inline constexpr TextSetting kAoiLineColor{"aoi_line_color", "red"};
inline constexpr IntSetting kAoiLineWidth{"aoi_line_width", 2, 0, 1000};
// Outlines are dashed unless "solid" (outline_dashed).
inline constexpr TextSetting kAoiLineStyle{"aoi_line_style", "solid", kLineStyles, "dotted"};
inline constexpr BoolSetting kAoiFill{"aoi_fill", true};
// Region areas, union, overlap and geometry notes in the workbook; read once per batch.
inline constexpr BoolSetting kCoverageChecks{"coverage_checks", false};
inline constexpr TextSetting kAoiColorMode{"aoi_color_mode", "single", kAoiColorModes};
inline constexpr TextSetting kExportScale{"export_scale", "display", kExportScales};
// The display and the eye, for sizes in degrees (viewing_geometry_setting):
// 0 is unset, and a negative value is not usable.
inline constexpr IntSetting kScreenWidthPx{"screen_width_px", 0, 0, std::numeric_limits<std::int64_t>::max(),
                                           OutOfRange::not_usable};
inline constexpr IntSetting kScreenHeightPx{"screen_height_px", 0, 0,
                                            std::numeric_limits<std::int64_t>::max(), OutOfRange::not_usable};
inline constexpr NumberSetting kScreenWidthMm{"screen_width_mm", 0, 0};
inline constexpr NumberSetting kScreenHeightMm{"screen_height_mm", 0, 0};
inline constexpr NumberSetting kViewingDistanceMm{"viewing_distance_mm", 0, 0};
inline constexpr TextSetting kStimulusPlacement{"stimulus_placement", "centre", kStimulusPlacements};
// Per-name size statistics across files in the workbook; read once per batch.
inline constexpr BoolSetting kAoiStatistics{"aoi_statistics", false};
// Named sets of AOIs chosen by name patterns: {"group": ["pattern", ...], ...}
// (aoi_groups.h); read once per batch.
inline constexpr JsonSetting kAoiGroups{"aoi_groups", "{}", &aoi_groups_shape_error};
// A "Methods" sheet in the workbook: how the figures were obtained, ready to cite.
inline constexpr BoolSetting kMethodsSheet{"methods_sheet", false};
// Which key frames of an AOI are measured: "first" (the first listed, for its
// sizes) or "all" (every one as well); read once per batch.
inline constexpr TextSetting kKeyFrames{"key_frames", "first", kKeyFrameChoices};
// Named sets of AOI files chosen by file name patterns, whose AOI sizes are
// compared: {"condition": ["pattern", ...], ...} (aoi_conditions.h); read once per batch.
inline constexpr JsonSetting kConditions{"conditions", "{}", &conditions_shape_error};
// How AOI names from different files are brought together (aoi_name_matching.h);
// read once per batch.
inline constexpr TextSetting kAoiNameMatching{"aoi_name_matching", "exact", kNameMatchings};

// The eye tracker's accuracy in degrees: AOIs too small, too close or off the
// screen for it are flagged (accuracy_check.h); 0 checks nothing, a negative
// value is not usable. Read once per batch.
inline constexpr NumberSetting kTrackerAccuracyDeg{"tracker_accuracy_deg", 0, 0};
// Every key, in the order of the defaults and of config.json.
inline constexpr std::array<SettingRow, 29> kSettingRows{
    &kDecimalPlaces,     &kSheetNameMaxLength, &kLabelFontFamily, &kLabelFontSize,   &kLabelFontWeight,
    &kLabelFontColor,    &kLabelBgColor,       &kLineStyle,       &kLineWidth,       &kAoiLineColor,
    &kAoiLineWidth,      &kAoiLineStyle,       &kAoiFill,         &kCoverageChecks,  &kAoiColorMode,
    &kExportScale,       &kScreenWidthPx,      &kScreenHeightPx,  &kScreenWidthMm,   &kScreenHeightMm,
    &kViewingDistanceMm, &kStimulusPlacement,  &kAoiStatistics,   &kAoiGroups,       &kMethodsSheet,
    &kKeyFrames,         &kTrackerAccuracyDeg, &kConditions,      &kAoiNameMatching,
};

// What each style value means, in one place for the canvas and the export.
// The two line-style keys read "dotted" differently on purpose: an outline is
// dashed for anything but "solid", a leader line only for exactly "dotted".
inline bool outline_dashed(std::string_view aoi_line_style) { return aoi_line_style != "solid"; }
inline bool leader_line_dashed(std::string_view line_style) { return line_style == "dotted"; }
inline bool label_font_bold(std::string_view label_font_weight) { return label_font_weight == "bold"; }

enum class AoiColorMode { single, palette, file };
// An unknown value colours as "single", the behaviour before the key existed.
inline AoiColorMode aoi_color_mode(std::string_view value) {
    if (value == "palette") return AoiColorMode::palette;
    if (value == "file") return AoiColorMode::file;
    return AoiColorMode::single;
}
// "all": every key frame measured; anything else only the first.
inline bool all_key_frames(std::string_view key_frames) { return key_frames == "all"; }
// "original": exports at the stimulus's own pixel size; anything else at the display's.
inline bool export_at_original_size(std::string_view export_scale) { return export_scale == "original"; }

}  // namespace qo
