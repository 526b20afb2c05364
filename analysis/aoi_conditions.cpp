/*
 * Reads the "conditions" setting into named pattern lists, puts each file into at most one
 * condition, and compares an AOI's sizes across conditions with Welch's t for two conditions or
 * Welch's one-way ANOVA for more. compare_conditions always sets the test name and, where it can,
 * the max/min ratio of the means; it runs a test only when every condition has at least two
 * values. Any exception from the distributions becomes a note, with no partial figures left
 * behind. The label builders and condition_fields walk the same sizes and the same seven figures
 * in the same order, so headers and values line up column for column.
 */
#include "aoi_conditions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>

#include "aoi_groups_shape.h"
#include "number_text.h"

namespace qo {

// The shape is checked before anything is read, so the get<> below meets only valid values;
// ordered_json keeps the conditions in the order they were written, and that order gives each
// condition its index.
std::optional<AoiConditions> parse_aoi_conditions(const nlohmann::ordered_json& value, std::string& error) {
    error = conditions_shape_error(value);
    if (!error.empty()) return std::nullopt;
    AoiConditions conditions;
    conditions.reserve(value.size());
    for (const auto& [name, patterns] : value.items())
        conditions.push_back({name, patterns.get<std::vector<std::string>>()});
    return conditions;
}

// A file that matches several conditions goes to the first index groups_of returns.
std::optional<std::size_t> ConditionMatcher::condition_of(std::string_view file_name) const {
    const std::vector<std::size_t> matching = matcher_.groups_of(file_name);
    if (matching.empty()) return std::nullopt;
    return matching.front();
}

// Upper 2.5 % quantile of t with n - 1 degrees of freedom, times the standard error: for n = 10
// and sd = 2 it is about 2.262 × 2 / 3.162 ≈ 1.43. n must be at least 2 for a positive df.
double confidence_half_width(std::int64_t n, double sd) {
    const boost::math::students_t_distribution<double> t(static_cast<double>(n - 1));
    return boost::math::quantile(boost::math::complement(t, 0.025)) * sd / std::sqrt(static_cast<double>(n));
}

namespace {

std::string quoted(std::string_view condition) { return "\"" + std::string(condition) + "\""; }

// Welch's t: the difference of the means over its standard error, with the
// Welch–Satterthwaite degrees of freedom; p two-sided.
void welch_t(const ConditionSample& a, const ConditionSample& b, ComparisonRow& row) {
    // va and vb are the squared standard errors of the two means: sd 2 with n 4 gives 1.
    const double va = a.sd * a.sd / static_cast<double>(a.n);
    const double vb = b.sd * b.sd / static_cast<double>(b.n);
    const double v = va + vb;
    // v is 0 only when both SDs are 0, where t would be 0/0 or infinite.
    if (v == 0.0) {
        row.note = "no spread in either condition (SD 0): t undefined";
        return;
    }
    const double t = (a.mean - b.mean) / std::sqrt(v);
    // The n - 1 divisors rely on compare_conditions having turned away any condition with fewer
    // than two values.
    const double df =
        v * v / (va * va / static_cast<double>(a.n - 1) + vb * vb / static_cast<double>(b.n - 1));
    if (!std::isfinite(t) || !std::isfinite(df)) {
        row.note = "sizes beyond the range of the computation: t undefined";
        return;
    }
    const boost::math::students_t_distribution<double> distribution(df);
    row.statistic = t;
    row.df1 = df;
    // The doubled upper tail is clamped to at most 1.
    row.p = std::min(1.0, 2.0 * boost::math::cdf(boost::math::complement(distribution, std::fabs(t))));
}

// Welch's one-way ANOVA: each mean weighted by n / SD², F from the weighted
// spread of the means, corrected for the unequal variances.
void welch_anova(std::span<const ConditionSample> samples, ComparisonRow& row) {
    // A zero SD would make its weight n / SD² infinite.
    for (const ConditionSample& s : samples)
        if (s.sd == 0.0) {
            row.note = "no spread in condition " + quoted(s.condition) + " (SD 0): F undefined";
            return;
        }
    const double k = static_cast<double>(samples.size());
    std::vector<double> weights;
    double total = 0.0, weighted_mean = 0.0;
    for (const ConditionSample& s : samples) {
        // Each weight is the inverse of that mean's squared standard error, so tighter conditions
        // pull the weighted mean harder.
        weights.push_back(static_cast<double>(s.n) / (s.sd * s.sd));
        total += weights.back();
    }
    for (std::size_t i = 0; i < samples.size(); ++i) weighted_mean += weights[i] * samples[i].mean / total;
    double between = 0.0, lambda = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double d = samples[i].mean - weighted_mean;
        between += weights[i] * d * d;
        // lambda adds up (1 - w_i / W)² / (n_i - 1); it shrinks F in the denominator below and
        // sets df2 = (k² - 1) / (3 lambda).
        const double share = 1.0 - weights[i] / total;
        lambda += share * share / static_cast<double>(samples[i].n - 1);
    }
    const double f = (between / (k - 1.0)) / (1.0 + 2.0 * (k - 2.0) / (k * k - 1.0) * lambda);
    const double df1 = k - 1.0;
    const double df2 = (k * k - 1.0) / (3.0 * lambda);
    if (!std::isfinite(f) || !std::isfinite(df2) || df2 <= 0.0) {
        row.note = "sizes beyond the range of the computation: F undefined";
        return;
    }
    const boost::math::fisher_f_distribution<double> distribution(df1, df2);
    row.statistic = f;
    row.df1 = df1;
    row.df2 = df2;
    row.p = boost::math::cdf(boost::math::complement(distribution, f));
}

}  // namespace

ComparisonRow compare_conditions(std::span<const ConditionSample> samples) {
    ComparisonRow row;
    // Set before any early return, so even a row without figures names the test that would have
    // run.
    row.test = samples.size() == 2 ? kWelchT : kWelchAnova;
    // Over the conditions with a mean; none below two of them.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    std::size_t means = 0;
    for (const ConditionSample& s : samples) {
        if (s.n < 1) continue;
        ++means;
        low = std::min(low, s.mean);
        high = std::max(high, s.mean);
    }
    if (means >= 2 && low > 0.0 && std::isfinite(high / low)) row.ratio = high / low;
    // One condition with fewer than two values stops the test, but the ratio found above stays.
    for (const ConditionSample& s : samples)
        if (s.n < 2) {
            row.note = "condition " + quoted(s.condition) + " has fewer than two values";
            return row;
        }
    // welch_t stores the statistic before computing p, so a throw from the distribution could
    // leave half a row; the catch clears every test figure.
    try {
        if (samples.size() == 2)
            welch_t(samples[0], samples[1], row);
        else
            welch_anova(samples, row);
    } catch (const std::exception& error) {
        row.statistic.reset();
        row.df1.reset();
        row.df2.reset();
        row.p.reset();
        row.note = std::string("test not computed: ") + error.what();
    }
    return row;
}

// --- table texts ----------------------------------------------------------------

namespace {

struct ConditionFigureLabel {
    const char* header;
    const char* name;
};
constexpr ConditionFigureLabel kConditionFigureLabels[] = {{"Mean", "mean"},
                                                           {"SD", "sd"},
                                                           {"95 % CI Low", "ci95_low"},
                                                           {"95 % CI High", "ci95_high"},
                                                           {"Median", "median"},
                                                           {"Min", "min"},
                                                           {"Max", "max"}};

// The first count column is "n" rather than "n_" plus the size name; every other field name joins
// the figure and size names with '_'.
std::vector<std::string> condition_labels(bool degrees, bool headers) {
    std::vector<std::string> labels;
    if (headers)
        labels = {"AOI Name", "Condition", "Files", "Missing From"};
    else
        labels = {"aoi_name", "condition", "files", "missing_from"};
    for (std::size_t s = 0; s < condition_sizes(degrees); ++s) {
        const StatisticsLabel& size = kSizeLabels[static_cast<std::size_t>(kConditionSizes[s])];
        if (headers)
            labels.push_back(std::string("N ") + size.header);
        else
            labels.push_back(s == 0 ? std::string("n") : std::string("n_") + size.name);
        for (const ConditionFigureLabel& figure : kConditionFigureLabels)
            labels.push_back(headers ? std::string(figure.header) + ' ' + size.header
                                     : std::string(figure.name) + '_' + size.name);
    }
    return labels;
}

// A figure that could not be computed shows as an empty field.
std::string optional_text(const std::optional<double>& value) {
    return value ? number_text(*value) : std::string();
}

}  // namespace

std::vector<std::string> condition_headers(bool degrees) { return condition_labels(degrees, true); }
std::vector<std::string> condition_field_names(bool degrees) { return condition_labels(degrees, false); }

// The seven figures are pushed in the order of kConditionFigureLabels, and the count comes before
// them, matching condition_labels.
std::vector<std::string> condition_fields(const std::string& aoi_name, const ConditionRow& row,
                                          bool degrees) {
    std::vector<std::string> fields{aoi_name, row.condition, std::to_string(row.files),
                                    std::to_string(row.missing_from)};
    for (std::size_t s = 0; s < condition_sizes(degrees); ++s) {
        const ConditionFigures& size = row.sizes[s];
        fields.push_back(std::to_string(size.figures.n));
        for (const std::optional<double>* figure :
             {&size.figures.mean, &size.figures.sd, &size.ci_low, &size.ci_high, &size.figures.median,
              &size.figures.min, &size.figures.max})
            fields.push_back(optional_text(*figure));
    }
    return fields;
}

std::vector<std::string> comparison_headers() {
    return {"AOI Name", "Conditions", "Ratio Max/Min Area (%)", "Test", "Statistic", "df1", "df2",
            "p",        "Note"};
}

std::vector<std::string> comparison_field_names() {
    return {"aoi_name", "conditions", "ratio_max_min_area_percent", "test", "statistic", "df1", "df2",
            "p",        "note"};
}

// Picks singular or plural wording: 1 gives "1 file belongs to no condition and is left out of the
// comparison".
std::string conditions_without_files_text(std::int64_t files) {
    return std::to_string(files) +
           (files == 1 ? " file belongs to no condition and is" : " files belong to no condition and are") +
           " left out of the comparison";
}

// Joins the condition names in row order with " vs ": "A vs B vs C".
std::string compared_conditions_text(const std::vector<ConditionRow>& rows) {
    std::string text;
    for (const ConditionRow& row : rows) text += (text.empty() ? "" : " vs ") + row.condition;
    return text;
}

// Field order follows comparison_headers; an empty optional gives an empty field.
std::vector<std::string> comparison_fields(const NameConditions& name) {
    const ComparisonRow& c = name.comparison;
    return {name.aoi_name,
            compared_conditions_text(name.conditions),
            optional_text(c.ratio),
            c.test,
            optional_text(c.statistic),
            optional_text(c.df1),
            optional_text(c.df2),
            optional_text(c.p),
            c.note};
}

}  // namespace qo
