#pragma once
// Turning one AOI file into areas, percentages and a coverage total.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "aoi_document.h"
#include "aoi_groups.h"
#include "number_text.h"
#include "vertex.h"
#include "visual_angle.h"

namespace qo {

struct SettingsInEffect;

// An AOI against the tracker's accuracy, as the outputs show it.
struct AoiAccuracy {
    std::optional<double> gap_deg;  // "Gap (°)": rounded; none when there is no other AOI
    std::string check;              // "Accuracy Check": notes joined by "; ", empty when all is well
};

struct AoiRow {
    std::string file_name;  // "File Name"
    AoiName aoi_name;       // "AOI Name"
    double surface_area;    // "Surface Area (px)", rounded
    double area_percent;    // "Area (%)", rounded
    // "Width (°)", "Height (°)", "Solid Angle (deg²)", rounded; only when the
    // batch ran with the viewing geometry set.
    std::optional<VisualAngle> visual_angle = std::nullopt;
    // "Gap (°)", rounded (none for a file's only AOI), and "Accuracy Check";
    // only when the batch checked the AOIs against the tracker's accuracy.
    std::optional<AoiAccuracy> accuracy = std::nullopt;
};

// One AOI's sizes before rounding, for statistics across files. The solid
// angle is NaN without the viewing geometry.
struct AoiSizes {
    double surface_area;
    double area_percent;
    double solid_angle_deg2;
};

struct SummaryRow {
    std::string image;      // "Image"
    Number total_coverage;  // "Total AOI Coverage (%)": integer 0 without usable AOIs
    // "Stimulus Width (°)", "Stimulus Height (°)" (its solid angle unused),
    // rounded; only with the viewing geometry set.
    std::optional<VisualAngle> stimulus = std::nullopt;
    // "AOIs Flagged": the AOIs with an "Accuracy Check" note; only when the
    // batch checked the AOIs against the tracker's accuracy.
    std::optional<std::int64_t> aois_flagged = std::nullopt;
};

// Overlap-aware figures of one AOI ("coverage_checks" on).
struct AoiCoverage {
    // "Region Area (px)": the area the polygon encloses, every piece once,
    // rounded; empty when the file's geometry failed.
    std::optional<double> region_area;
    // "Geometry": notes joined by "; " (coverage_geometry.h); empty for a simple
    // polygon inside the image.
    std::string geometry;
};

// Overlap-aware figures of one file ("coverage_checks" on). The percentages are
// of the media area and rounded; an integer 0 when no AOI was usable; empty
// when the geometry failed, with `error` saying why (and logged).
struct FileCoverage {
    std::vector<AoiCoverage> aois;         // one per AoiRow, in the same order
    std::optional<Number> union_coverage;  // "Union Coverage (%)": the union of all regions within the image
    std::optional<Number> overlap;        // "Overlap (%)": the image area the plain sum counts more than once
    std::optional<Number> outside_image;  // "Outside Image (%)": the union's area beyond the image
    std::string error;
};

// One key frame of an AOI with a row ("key_frames": "all"). Figures rounded
// like the AOI's; empty when the frame has no usable vertices.
struct KeyFrameRow {
    std::size_t aoi_index = 0;  // the AOI's row among the file's, from 0
    AoiName aoi_name;
    std::int64_t key_frame = 0;     // its place among the AOI's key frames, from 1
    std::optional<double> seconds;  // "Seconds" when a number
    std::optional<bool> active;     // "IsActive" when a boolean
    std::optional<double> surface_area;
    std::optional<double> area_percent;
    std::optional<VisualAngle> visual_angle;  // with the viewing geometry set
    std::string note;                         // key_frame_notes_text
};

// An AOI's key frames at a glance ("key_frames": "all"): how many, and the
// smallest and largest "Area (%)" of those that count as active and have
// vertices (empty when none has), rounded.
struct AoiKeyFrames {
    std::int64_t count = 0;
    std::optional<double> min_percent;
    std::optional<double> max_percent;
};

struct FileResult {
    std::string file_name;
    std::vector<AoiRow> aoi_data;
    SummaryRow summary;
    AoiDocumentPtr document;               // the file as read, for the preview
    std::optional<FileCoverage> coverage;  // set when the batch ran with "coverage_checks" on
    std::vector<AoiSizes> unrounded;       // one per AoiRow when the batch ran with "aoi_statistics" on
    std::vector<GroupFigures> groups;      // one per group of AnalysisOptions::groups, in its order
    // The WARNING logged when "Media" "Width" x "Height" is not a positive,
    // finite area: the file then has no sizes in degrees, and its shares of
    // the stimulus stay out of statistics. Empty for a usable size.
    std::string media_size_warning;
    // The WARNING logged for AOIs the accuracy check flagged ("3 AOIs in
    // stim_01.aois are smaller or closer than the tracker's accuracy allows");
    // empty for none.
    std::string accuracy_warning;
    std::int64_t aois_left_out = 0;  // AOIs without a name or usable vertices (each logged)
    double media_width = 0;          // "Media" "Width" and "Height" as read
    double media_height = 0;
    // The WARNING logged when AOIs with a row have more than one key frame: their
    // sizes come from the first listed. Empty when none has.
    std::string key_frames_warning;
    // With AnalysisOptions::all_key_frames: one per AoiRow, and every key frame
    // of those AOIs in AOI order, then key-frame order.
    std::vector<AoiKeyFrames> aoi_key_frames;
    std::vector<KeyFrameRow> key_frames;
};

// What a batch decides once, at its start, for every file it analyses.
struct AnalysisOptions {
    bool coverage_checks = false;  // "coverage_checks": fill FileResult::coverage
    // Sizes in degrees: only when viewing_geometry_is_set.
    ViewingGeometry viewing{};
    bool aoi_statistics = false;  // "aoi_statistics": fill FileResult::unrounded
    // "aoi_groups" (or the command line's --groups): fill FileResult::groups.
    std::shared_ptr<const BatchGroups> groups = nullptr;
    bool all_key_frames = false;  // "key_frames": "all": fill FileResult::key_frames

    // "tracker_accuracy_deg": with the viewing geometry set and above 0, each
    // AOI is checked against it (AoiRow::accuracy, SummaryRow::aois_flagged).
    double tracker_accuracy_deg = 0;

    bool accuracy_check() const;

    // "aoi_name_matching": how names meet in statistics, groups and conditions.
    NameMatching name_matching = NameMatching::exact;
    // "conditions" (or --conditions), when it names at least two: fill
    // FileResult::unrounded as "aoi_statistics" does, for the comparison.
    std::shared_ptr<const AoiGroups> conditions = nullptr;

    // Whether the results must carry their unrounded sizes.
    bool sizes_kept() const { return aoi_statistics || conditions != nullptr; }
};

// The six viewing-geometry settings as one geometry. Any of them stored but not
// usable (run_stamp_now logs each) leaves it unset: a figure from a partly
// ignored geometry would be wrong without a word in the outputs.
ViewingGeometry viewing_geometry_setting(const SettingsInEffect& settings);
ViewingGeometry viewing_geometry_setting();

// What keeps the viewing geometry from giving sizes in degrees, by config name:
// the five numbers at 0, and the keys stored but not usable.
struct ViewingGeometryGaps {
    std::vector<std::string_view> not_set;
    std::vector<std::string_view> not_usable;
    bool any_set = false;  // some number greater than 0 and usable

    bool complete() const { return not_set.empty() && not_usable.empty(); }
    // Set in part: the sizes in degrees are left out though the user gave some of it.
    bool partial() const { return any_set && !complete(); }
    // "screen_width_mm, screen_height_mm not set; viewing_distance_mm not usable"
    std::string text() const;
};
ViewingGeometryGaps viewing_geometry_gaps(const SettingsInEffect& settings);

// The batch's line for a geometry set in part; empty otherwise.
std::string viewing_geometry_warning(const SettingsInEffect& settings);

// The batch's line for a tracker accuracy that cannot be checked for want of
// the viewing geometry; empty otherwise.
std::string accuracy_check_warning(const SettingsInEffect& settings);
// "coverage_checks", the viewing geometry, "aoi_statistics", "aoi_groups" and "key_frames" from one reading
// of the table, the one a batch's run stamp records, so the two cannot differ.
AnalysisOptions analysis_options_setting(const SettingsInEffect& settings);
AnalysisOptions analysis_options_setting();

// Shoelace area: 0.5 * |x . y' - y . x'|, each dot product summed in index order.
double polygon_area(std::span<const Vertex> vertices);
inline double polygon_area(const std::vector<Vertex>& vertices) { return polygon_area(std::span(vertices)); }

// Analyses one file; empty when the file is skipped (reason logged). Reads
// "decimal_places" once, before the file, and rounds all its figures with it.
// Stateless and safe to call from several threads at once.
std::optional<FileResult> process_file(const std::string& path, const AnalysisOptions& options = {});

}  // namespace qo
