#pragma once
// AOI sizes across files: one row per distinct AOI name text, with the spread
// of each size over every AOI that carries the name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "aoi_analysis.h"
#include "aoi_name_matching.h"

namespace qo {

// The sizes a row of statistics covers, in column order.
enum class SizeMeasure : std::size_t { area_percent, surface_area, solid_angle };
inline constexpr std::size_t kSizeMeasureCount = 3;

// Column texts: a header joins a figure's and a size's ("Mean Area (%)"), a
// snake_case name likewise ("mean_area_percent").
struct StatisticsLabel {
    const char* header;
    const char* name;
};
inline constexpr StatisticsLabel kCountLabels[] = {
    {"AOI Name", "aoi_name"}, {"AOIs", "aois"}, {"Files", "files"}, {"Missing From", "missing_from"}};
inline constexpr StatisticsLabel kSizeLabels[kSizeMeasureCount] = {
    {"Area (%)", "area_percent"},
    {"Surface Area (px)", "area_px"},
    {"Solid Angle (deg²)", "solid_angle_deg2"}};
// Each size's figures, after its count of values ("N Area (%)"). The CV is in
// per cent of the mean, which its label says, so that a header or key never
// reads as a share of the stimulus.
inline constexpr StatisticsLabel kValueCountLabel = {"N", "n"};
inline constexpr std::size_t kFigureCount = 6;
inline constexpr StatisticsLabel kFigureLabels[kFigureCount] = {
    {"Mean", "mean"},     {"SD", "sd"},   {"Min", "min"},
    {"Median", "median"}, {"Max", "max"}, {"CV (% of Mean)", "cv_percent_of_mean"}};
// Columns each size takes: its count, then its figures.
inline constexpr std::size_t kSizeColumnCount = 1 + kFigureCount;

// The figures of one size over a name's finite values, rounded; all empty when
// it has none. `n` counts the values they were taken over; `sd` is the sample
// deviation (n − 1), empty for one value; `cv` is sd ÷ mean × 100 from the
// unrounded figures, empty without an sd or where the mean is 0.
struct SizeFigures {
    std::int64_t n = 0;
    std::optional<double> mean, sd, min, median, max, cv;
    // In the order of kFigureLabels.
    std::array<const std::optional<double>*, kFigureCount> in_order() const {
        return {&mean, &sd, &min, &median, &max, &cv};
    }
};

struct NameStatistics {
    std::string name;                                  // the name as its cell shows it
    std::int64_t aois = 0;                             // AOI rows carrying the name
    std::int64_t files = 0;                            // files with at least one
    std::int64_t missing_from = 0;                     // analysed files with none
    std::array<SizeFigures, kSizeMeasureCount> sizes;  // by SizeMeasure
};

// The table's columns: the solid angle's only with `degrees` (the viewing
// geometry set). Headers as the sheet and the window show them ("Mean Area
// (%)"), snake_case names as the CSV and JSON give them ("mean_area_percent").
std::vector<std::string> statistics_headers(bool degrees);
// How many sizes the table has figures for: the solid angle only with `degrees`.
std::size_t statistics_sizes(bool degrees);
std::vector<std::string> statistics_field_names(bool degrees);
// One row's cells as text, in column order: the name as is, numbers as
// number text, empty for a figure not computed.
std::vector<std::string> statistics_fields(const NameStatistics& row, bool degrees);

// One group's "Union Coverage (%)" across files: the columns line up with the
// name rows' counts and their first size's figures.
inline constexpr StatisticsLabel kGroupCountLabels[] = {
    {"Group", "group"}, {"Members", "members"}, {"Files", "files"}, {"Missing From", "missing_from"}};
inline constexpr StatisticsLabel kUnionCoverageLabel = {"Union Coverage (%)", "union_coverage_percent"};

struct GroupStatistics {
    std::string name;
    std::int64_t members = 0;       // members over every file
    std::int64_t files = 0;         // files with at least one member
    std::int64_t missing_from = 0;  // analysed files with none
    // Over the files whose union was computed; a file without members counts
    // with its 0.
    SizeFigures union_coverage;
};
// The group rows' headers, snake_case names and cells, as statistics_headers,
// statistics_field_names and statistics_fields give the name rows'.
std::vector<std::string> group_statistics_headers();
std::vector<std::string> group_statistics_field_names();
std::vector<std::string> group_statistics_fields(const GroupStatistics& row);

// Mean, sample SD, min, median and max of `values`, unrounded, in a caller's
// buffer that is reordered (the median is found by selection). Non-finite
// values must already be left out.
SizeFigures size_figures(std::vector<double>& values);

struct ConditionComparison;  // aoi_conditions.h
class ConditionMatcher;

// Collects the unrounded sizes of results as they come, in workbook order, and
// turns them into one row per name at the end. Keeps a double per AOI and size
// (and with conditions, the condition of each).
class AoiStatisticsBuilder {
public:
    AoiStatisticsBuilder();
    // Names brought together as `matching` says; with `conditions` (which must
    // outlive the builder) the sizes are also kept per condition.
    explicit AoiStatisticsBuilder(NameMatching matching, const AoiGroups* conditions = nullptr);
    ~AoiStatisticsBuilder();
    AoiStatisticsBuilder(const AoiStatisticsBuilder&) = delete;
    AoiStatisticsBuilder& operator=(const AoiStatisticsBuilder&) = delete;

    // Takes `result.unrounded` (one per AOI row); a result without it counts as
    // analysed but adds no sizes for its rows.
    void add(const FileResult& result);
    // The sets of names that differ only in case or blanks, whatever the
    // matching, in order of first appearance. Before finish().
    std::vector<NameVariants> name_variants() const;
    // Per name, its sizes in each condition that has files and the test of
    // whether they differ; figures rounded to `places`. Needs the conditions;
    // before finish().
    ConditionComparison finish_conditions(std::int64_t places);
    // One row per name in order of first appearance; figures rounded to `places`.
    std::vector<NameStatistics> finish(std::int64_t places);
    // One row per group of `groups` (the definition the results were made
    // with), in its order; figures rounded to `places`. Independent of finish().
    std::vector<GroupStatistics> finish_groups(const AoiGroups& groups, std::int64_t places);

private:
    static constexpr std::uint32_t kNoCondition = UINT32_MAX;
    struct Collected {
        std::int64_t aois = 0;
        std::int64_t files = 0;
        std::int64_t last_file = -1;  // the file that last counted towards `files`
        std::array<std::vector<double>, kSizeMeasureCount> values;
        // With conditions: the condition of each value of the area and of the
        // solid angle, and the files with the name per condition.
        std::vector<std::uint32_t> area_condition, solid_angle_condition;
        std::vector<std::int64_t> condition_files;
    };
    // One spelling of a name, as written in the files.
    struct Spelling {
        std::string text;
        std::size_t name = 0;     // its row in names_
        std::size_t variant = 0;  // its set in variants_
        std::size_t count = 0;
        std::int64_t last_file = -1;
        std::vector<std::uint32_t> files;  // the files that use it
    };
    std::vector<std::string> shown_names() const;

    NameMatching matching_ = NameMatching::exact;
    const AoiGroups* conditions_ = nullptr;
    std::unique_ptr<ConditionMatcher> condition_matcher_;
    std::unordered_map<std::string, std::size_t> spelling_index_;  // by exact text
    std::vector<Spelling> spellings_;
    std::unordered_map<std::string, std::size_t> name_index_;     // by matched text
    std::unordered_map<std::string, std::size_t> variant_index_;  // by trimmed, case-folded text
    std::vector<std::vector<std::size_t>> variants_;              // spellings by variant set
    std::vector<Collected> names_;
    std::vector<std::string> file_names_;
    std::vector<std::int64_t> condition_file_count_;
    std::int64_t files_without_condition_ = 0;
    std::int64_t file_count_ = 0;

    struct CollectedGroup {
        std::int64_t members = 0;
        std::int64_t files = 0;
        std::vector<double> union_coverage;  // finite values only
    };
    std::vector<CollectedGroup> groups_;
    std::int64_t group_file_count_ = 0;
};

}  // namespace qo
