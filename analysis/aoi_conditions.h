#pragma once
// Conditions: named sets of AOI files chosen by wildcard patterns on the file's
// base name, and per AOI name the sizes in each condition with a test of
// whether the conditions differ (Welch's t for two, Welch's ANOVA for more).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "aoi_groups.h"
#include "aoi_statistics.h"

namespace qo {

// A condition has the groups' shape: a name and its patterns, here matched
// against file names ("*_congruent.aois").
using AoiCondition = AoiGroup;
using AoiConditions = std::vector<AoiCondition>;

// Reads conditions from a JSON object of condition names to arrays of pattern
// texts, as parse_aoi_groups reads groups: any other shape, an empty name or a
// name given twice gives nothing, with `error` saying why.
std::optional<AoiConditions> parse_aoi_conditions(const nlohmann::ordered_json& value, std::string& error);

// Sorts files into conditions: a file belongs to the first condition, in
// definition order, with a pattern that matches its base name.
class ConditionMatcher {
public:
    explicit ConditionMatcher(const AoiConditions& conditions) : matcher_(conditions) {}
    std::optional<std::size_t> condition_of(std::string_view file_name) const;

private:
    AoiGroupMatcher matcher_;
};

// The sizes compared between conditions, in column order.
inline constexpr std::size_t kConditionSizeCount = 2;
inline constexpr SizeMeasure kConditionSizes[kConditionSizeCount] = {SizeMeasure::area_percent,
                                                                     SizeMeasure::solid_angle};
// How many of them a table has: the solid angle only with `degrees`.
inline std::size_t condition_sizes(bool degrees) { return degrees ? 2 : 1; }

// One size's figures in one condition, rounded: the statistics' figures (its
// CV unused) and the 95 % confidence interval of the mean (Student's t with
// n − 1 degrees of freedom), empty below two values.
struct ConditionFigures {
    SizeFigures figures;
    std::optional<double> ci_low, ci_high;
};

struct ConditionRow {
    std::string condition;
    std::int64_t files = 0;         // the condition's files with the name
    std::int64_t missing_from = 0;  // the condition's files without it
    std::array<ConditionFigures, kConditionSizeCount> sizes;
};

inline constexpr const char* kWelchT = "Welch t";
inline constexpr const char* kWelchAnova = "Welch ANOVA";

// Whether a name's "Area (%)" differs between the conditions. The ratio, the
// statistic, the degrees of freedom and p are not rounded. `note` says why a
// figure is empty.
struct ComparisonRow {
    std::optional<double> ratio;  // the largest condition mean over the smallest, with two or more means
    std::string test;             // kWelchT with two conditions, kWelchAnova with more
    std::optional<double> statistic, df1, df2, p;  // t and its df (df2 empty), or F, df1, df2
    std::string note;
};

struct NameConditions {
    std::string aoi_name;
    std::vector<ConditionRow> conditions;  // one per compared condition, in definition order
    ComparisonRow comparison;
};

struct ConditionComparison {
    std::vector<std::string> conditions;  // the conditions compared: those with files
    std::vector<NameConditions> names;    // empty below two compared conditions
    std::int64_t files_without_condition = 0;
};

// The sample a test is run on: a condition's name and its unrounded figures.
struct ConditionSample {
    std::string_view condition;
    std::int64_t n = 0;
    double mean = 0.0;
    double sd = 0.0;  // n − 1; unused below two values
};

// Welch's t test for two samples, Welch's one-way ANOVA for three or more.
ComparisonRow compare_conditions(std::span<const ConditionSample> samples);

// The half width of the 95 % confidence interval of a mean over n ≥ 2 values.
double confidence_half_width(std::int64_t n, double sd);

// Column texts and cells of the two tables, as the sheet, the window, the CSV
// and the JSON give them.
std::vector<std::string> condition_headers(bool degrees);
std::vector<std::string> condition_field_names(bool degrees);
std::vector<std::string> condition_fields(const std::string& aoi_name, const ConditionRow& row, bool degrees);
std::vector<std::string> comparison_headers();
std::vector<std::string> comparison_field_names();
std::vector<std::string> comparison_fields(const NameConditions& name);
// The batch's INFO line for files that match no condition's patterns.
std::string conditions_without_files_text(std::int64_t files);

// "congruent vs incongruent"
std::string compared_conditions_text(const std::vector<ConditionRow>& rows);

}  // namespace qo
