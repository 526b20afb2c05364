/*
 * Collects the AOIs of one analysed file after another and turns them into statistics rows, with
 * labels and fields that line up column by column. add files each AOI's name text as a spelling,
 * links each spelling to a row through matched_name and to a set of variants through
 * trimmed_casefold, and keeps the finite unrounded sizes per row, together with each file's
 * condition and group figures. shown_names and name_variants read that state; finish_conditions
 * must come before finish, which clears the rows, the spellings and the files, while finish_groups
 * clears only the group state. size_figures reorders the vector it is given.
 */
#include "aoi_statistics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "aoi_conditions.h"
#include "number_text.h"

namespace qo {

// Without degrees the last measure, the solid angle in add's order, has no columns.
std::size_t statistics_sizes(bool degrees) { return degrees ? kSizeMeasureCount : kSizeMeasureCount - 1; }

namespace {

// A count column's label, then each figure of each size joined to the size's.
std::vector<std::string> statistics_labels(bool degrees, const char* StatisticsLabel::*text, char joint) {
    std::vector<std::string> labels;
    for (const StatisticsLabel& label : kCountLabels) labels.emplace_back(label.*text);
    for (std::size_t m = 0; m < statistics_sizes(degrees); ++m) {
        labels.push_back(std::string(kValueCountLabel.*text) + joint + kSizeLabels[m].*text);
        for (const StatisticsLabel& figure : kFigureLabels)
            labels.push_back(std::string(figure.*text) + joint + kSizeLabels[m].*text);
    }
    return labels;
}

}  // namespace

std::vector<std::string> statistics_headers(bool degrees) {
    return statistics_labels(degrees, &StatisticsLabel::header, ' ');
}

std::vector<std::string> statistics_field_names(bool degrees) {
    return statistics_labels(degrees, &StatisticsLabel::name, '_');
}

namespace {
// An absent figure becomes an empty field, so the row keeps as many columns as statistics_labels
// gives.
void append_figure_fields(std::vector<std::string>& fields, const SizeFigures& figures) {
    fields.push_back(std::to_string(figures.n));
    for (const std::optional<double>* figure : figures.in_order())
        fields.push_back(*figure ? number_text(**figure) : std::string());
}
}  // namespace

// The fields follow the order of statistics_labels: the row's counts, then n and the figures for
// each size.
std::vector<std::string> statistics_fields(const NameStatistics& row, bool degrees) {
    std::vector<std::string> fields{row.name, std::to_string(row.aois), std::to_string(row.files),
                                    std::to_string(row.missing_from)};
    for (std::size_t m = 0; m < statistics_sizes(degrees); ++m) append_figure_fields(fields, row.sizes[m]);
    return fields;
}

namespace {
// The group rows' labels, built as statistics_labels builds the name rows'.
std::vector<std::string> group_statistics_labels(const char* StatisticsLabel::*text, char joint) {
    std::vector<std::string> labels;
    for (const StatisticsLabel& label : kGroupCountLabels) labels.emplace_back(label.*text);
    labels.push_back(std::string(kValueCountLabel.*text) + joint + kUnionCoverageLabel.*text);
    for (const StatisticsLabel& figure : kFigureLabels)
        labels.push_back(std::string(figure.*text) + joint + kUnionCoverageLabel.*text);
    return labels;
}
}  // namespace

std::vector<std::string> group_statistics_headers() {
    return group_statistics_labels(&StatisticsLabel::header, ' ');
}

std::vector<std::string> group_statistics_field_names() {
    return group_statistics_labels(&StatisticsLabel::name, '_');
}

std::vector<std::string> group_statistics_fields(const GroupStatistics& row) {
    std::vector<std::string> fields{row.name, std::to_string(row.members), std::to_string(row.files),
                                    std::to_string(row.missing_from)};
    append_figure_fields(fields, row.union_coverage);
    return fields;
}

// Empty input gives n = 0 and no figures at all. The values are taken by reference because
// nth_element reorders them.
SizeFigures size_figures(std::vector<double>& values) {
    SizeFigures figures;
    figures.n = static_cast<std::int64_t>(values.size());
    if (values.empty()) return figures;
    // Welford: no running sum to overflow or to lose small values against.
    double mean = 0.0;
    double squares = 0.0;
    double count = 0.0;
    for (const double value : values) {
        count += 1.0;
        const double delta = value - mean;
        mean += delta / count;
        // Example for 2 and 4: after 2 the mean is 2 and squares 0; after 4 delta is 2, the mean
        // 3, squares 2·1 = 2, so sd = √(2/1) ≈ 1.41.
        squares += delta * (value - mean);
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    figures.mean = mean;
    figures.min = *low;
    figures.max = *high;
    const std::size_t half = values.size() / 2;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(half);
    // nth_element puts the upper middle value at `middle` and leaves only values no greater than
    // it in front.
    std::nth_element(values.begin(), middle, values.end());
    double median = *middle;
    if (values.size() % 2 == 0) {
        // For an even count the lower middle is the largest value in front: for 4, 1, 3, 2 that is
        // 2 beside 3, giving a median of 2.5.
        const double below = *std::max_element(values.begin(), middle);
        median = (below + median) / 2.0;
        // Two values near the double's limit can sum to inf; halving each first keeps their mean
        // finite.
        if (!std::isfinite(median)) median = below / 2.0 + *middle / 2.0;
    }
    figures.median = median;
    if (values.size() > 1) {
        // The sample sd, divided by n − 1, needs two values; the CV is the sd as a percentage of
        // the mean and is left absent when the mean is 0.
        figures.sd = std::sqrt(squares / (count - 1.0));
        if (mean != 0.0) figures.cv = *figures.sd / mean * 100.0;
    }
    return figures;
}

namespace {

// A spread beyond the double's range (values near its limit) is left empty
// rather than shown as inf.
void round_figures(SizeFigures& figures, std::int64_t places) {
    // The unrounded CV is saved because the loop below overwrites it.
    const std::optional<double> cv = figures.cv;
    for (std::optional<double>* figure :
         {&figures.mean, &figures.sd, &figures.min, &figures.median, &figures.max, &figures.cv}) {
        if (!*figure) continue;
        if (std::isfinite(**figure))
            *figure = round_to_places(**figure, places);
        else
            figure->reset();
    }
    // A real spread never reads as none: a CV the places would round to 0
    // keeps two significant digits instead.
    if (figures.cv && *figures.cv == 0.0 && *cv != 0.0) {
        // Example: a CV of 0.0034 rounds to 0 at two places; log10 gives −2.47, floor −3, digits
        // 4, so it reads 0.0034.
        const auto digits = static_cast<std::int64_t>(1 - std::floor(std::log10(std::fabs(*cv))));
        figures.cv = round_to_places(*cv, digits);
    }
}

// A condition's figures: the CI rounded with the rest, and a spread beyond the
// double's range left empty with it.
void round_condition_figures(ConditionFigures& figures, std::int64_t places) {
    round_figures(figures.figures, places);
    for (std::optional<double>* bound : {&figures.ci_low, &figures.ci_high}) {
        if (!*bound) continue;
        // A bound survives only when the sd did: with the spread reset as non-finite, the interval
        // goes with it.
        if (std::isfinite(**bound) && figures.figures.sd)
            *bound = round_to_places(**bound, places);
        else
            bound->reset();
    }
}

}  // namespace

AoiStatisticsBuilder::AoiStatisticsBuilder() = default;

// `conditions` is read again by add and finish_conditions, so it has to outlive the builder;
// condition_file_count_ holds one file count per condition.
AoiStatisticsBuilder::AoiStatisticsBuilder(NameMatching matching, const AoiGroups* conditions)
    : matching_(matching), conditions_(conditions) {
    if (conditions_) {
        condition_matcher_ = std::make_unique<ConditionMatcher>(*conditions_);
        condition_file_count_.assign(conditions_->size(), 0);
    }
}

AoiStatisticsBuilder::~AoiStatisticsBuilder() = default;

void AoiStatisticsBuilder::add(const FileResult& result) {
    // Sizes are used only when there is one per AOI; otherwise names and files are still counted,
    // but no values are kept.
    const bool sized = result.unrounded.size() == result.aoi_data.size();
    // kNoCondition stays when there is no condition matcher or the file name matches no condition.
    std::uint32_t condition = kNoCondition;
    if (condition_matcher_) {
        if (const std::optional<std::size_t> c = condition_matcher_->condition_of(result.file_name)) {
            condition = static_cast<std::uint32_t>(*c);
            ++condition_file_count_[*c];
        } else {
            ++files_without_condition_;
        }
    }
    const auto file = static_cast<std::uint32_t>(file_names_.size());
    file_names_.push_back(result.file_name);
    for (std::size_t i = 0; i < result.aoi_data.size(); ++i) {
        std::string text = aoi_name_text(result.aoi_data[i].aoi_name);
        // The prospective index is the next spelling's; for a known spelling `found` gives its
        // existing index and the new entry is not made.
        auto [found, added] = spelling_index_.try_emplace(std::move(text), spellings_.size());
        if (added) {
            // A spelling seen for the first time: which row and which set of
            // variants it belongs to is looked up once.
            Spelling& spelling = spellings_.emplace_back();
            // The text is copied from the map key because `text` has been moved into it.
            spelling.text = found->first;
            const auto [name, new_name] =
                name_index_.try_emplace(matched_name(spelling.text, matching_), names_.size());
            if (new_name) names_.emplace_back();
            spelling.name = name->second;
            const auto [variant, new_variant] = variant_index_.try_emplace(
                matched_name(spelling.text, NameMatching::trimmed_casefold), variants_.size());
            if (new_variant) variants_.emplace_back();
            // Each variant set lists its spellings in first-seen order; name_variants reports only
            // sets with two or more.
            variants_[variant->second].push_back(spellings_.size() - 1);
            spelling.variant = variant->second;
        }
        Spelling& spelling = spellings_[found->second];
        ++spelling.count;
        // Comparing with file_count_ counts each file once per spelling even when a name repeats
        // within it.
        if (spelling.last_file != file_count_) {
            spelling.last_file = file_count_;
            spelling.files.push_back(file);
        }
        Collected& collected = names_[spelling.name];
        ++collected.aois;
        if (collected.last_file != file_count_) {
            collected.last_file = file_count_;
            ++collected.files;
            if (condition != kNoCondition) {
                // condition_files is allocated only once the name appears in a file with a
                // condition; empty means never, and finish_conditions skips such rows.
                if (collected.condition_files.empty())
                    collected.condition_files.assign(conditions_->size(), 0);
                ++collected.condition_files[condition];
            }
        }
        if (!sized) continue;
        const AoiSizes& sizes = result.unrounded[i];
        const double measured[kSizeMeasureCount] = {sizes.area_percent, sizes.surface_area,
                                                    sizes.solid_angle_deg2};
        for (std::size_t m = 0; m < kSizeMeasureCount; ++m)
            if (std::isfinite(measured[m])) collected.values[m].push_back(measured[m]);
        if (condition_matcher_) {
            // The same isfinite test as above keeps each condition list parallel to its value
            // vector: entry k is the condition of value k, and kNoCondition is possible.
            if (std::isfinite(sizes.area_percent)) collected.area_condition.push_back(condition);
            if (std::isfinite(sizes.solid_angle_deg2)) collected.solid_angle_condition.push_back(condition);
        }
    }
    ++file_count_;

    // groups_ grows to the largest group count any file has; a file with fewer groups still counts
    // in group_file_count_, so it shows as missing from the later groups.
    if (groups_.size() < result.groups.size()) groups_.resize(result.groups.size());
    for (std::size_t g = 0; g < result.groups.size(); ++g) {
        const GroupFigures& figures = result.groups[g];
        CollectedGroup& collected = groups_[g];
        collected.members += figures.members;
        // `files` counts only files where the group had members; non-finite union coverage, from
        // failed geometry, is left out of the statistics.
        if (figures.members > 0) ++collected.files;
        if (std::isfinite(figures.union_coverage_unrounded))
            collected.union_coverage.push_back(figures.union_coverage_unrounded);
    }
    ++group_file_count_;
}

std::vector<std::string> AoiStatisticsBuilder::shown_names() const {
    std::vector<SpellingTally> tallies(names_.size());
    // Counts summed over all files decide the shown spelling: the most frequent, and on a tie the
    // first seen.
    for (const Spelling& spelling : spellings_) tallies[spelling.name].add(spelling.text, spelling.count);
    std::vector<std::string> shown;
    shown.reserve(tallies.size());
    for (const SpellingTally& tally : tallies) shown.push_back(tally.shown());
    return shown;
}

// Reads spellings_, variants_ and file_names_, so it has to run before finish clears them.
std::vector<NameVariants> AoiStatisticsBuilder::name_variants() const {
    std::vector<NameVariants> out;
    for (const std::vector<std::size_t>& set : variants_) {
        if (set.size() < 2) continue;
        NameVariants& variants = out.emplace_back();
        for (const std::size_t s : set) {
            NameSpelling& spelling = variants.spellings.emplace_back();
            spelling.text = spellings_[s].text;
            for (const std::uint32_t file : spellings_[s].files) spelling.files.push_back(file_names_[file]);
        }
    }
    return out;
}

ConditionComparison AoiStatisticsBuilder::finish_conditions(std::int64_t places) {
    ConditionComparison comparison;
    comparison.files_without_condition = files_without_condition_;
    // Without conditions, only the count of files without a condition is reported.
    if (!conditions_) return comparison;
    std::vector<std::size_t> compared;
    for (std::size_t c = 0; c < conditions_->size(); ++c) {
        if (condition_file_count_[c] == 0) continue;
        compared.push_back(c);
        comparison.conditions.push_back((*conditions_)[c].name);
    }
    // Fewer than two conditions with files give only the condition names, with no rows per name.
    if (compared.size() < 2) return comparison;
    const std::vector<std::string> shown = shown_names();
    std::vector<std::vector<double>> buckets(conditions_->size());
    const auto sort_into_buckets = [&buckets](const std::vector<double>& values,
                                              const std::vector<std::uint32_t>& conditions) {
        for (std::vector<double>& bucket : buckets) bucket.clear();
        for (std::size_t v = 0; v < values.size(); ++v)
            if (conditions[v] != kNoCondition) buckets[conditions[v]].push_back(values[v]);
    };
    for (std::size_t n = 0; n < names_.size(); ++n) {
        const Collected& collected = names_[n];
        if (collected.condition_files.empty()) continue;
        const bool in_compared = std::any_of(compared.begin(), compared.end(), [&collected](std::size_t c) {
            return collected.condition_files[c] > 0;
        });
        if (!in_compared) continue;
        NameConditions& name = comparison.names.emplace_back();
        name.aoi_name = shown[n];
        std::vector<ConditionSample> samples;
        for (const std::size_t c : compared) {
            ConditionRow& row = name.conditions.emplace_back();
            row.condition = (*conditions_)[c].name;
            row.files = collected.condition_files[c];
            // missing_from is the number of files in that condition where the name does not
            // appear.
            row.missing_from = condition_file_count_[c] - row.files;
        }
        // Area percentage and solid angle, each paired with its parallel condition list;
        // sort_into_buckets clears and refills the shared buckets for each.
        const std::pair<const std::vector<double>*, const std::vector<std::uint32_t>*> sizes[] = {
            {&collected.values[static_cast<std::size_t>(SizeMeasure::area_percent)],
             &collected.area_condition},
            {&collected.values[static_cast<std::size_t>(SizeMeasure::solid_angle)],
             &collected.solid_angle_condition}};
        for (std::size_t s = 0; s < kConditionSizeCount; ++s) {
            sort_into_buckets(*sizes[s].first, *sizes[s].second);
            for (std::size_t k = 0; k < compared.size(); ++k) {
                ConditionFigures& figures = name.conditions[k].sizes[s];
                figures.figures = size_figures(buckets[compared[k]]);
                // Condition rows show no CV.
                figures.figures.cv.reset();
                if (s == 0) {
                    const SizeFigures& f = figures.figures;
                    // Only area percentage, unrounded, feeds compare_conditions; a condition
                    // without a mean or sd enters with 0.
                    samples.push_back(
                        {name.conditions[k].condition, f.n, f.mean.value_or(0.0), f.sd.value_or(0.0)});
                }
                if (figures.figures.sd) {
                    // An sd implies at least two values, so the mean read below is present; the
                    // interval is built unrounded and rounded with the rest.
                    const double half = confidence_half_width(figures.figures.n, *figures.figures.sd);
                    figures.ci_low = *figures.figures.mean - half;
                    figures.ci_high = *figures.figures.mean + half;
                }
                round_condition_figures(figures, places);
            }
        }
        name.comparison = compare_conditions(samples);
    }
    return comparison;
}

std::vector<GroupStatistics> AoiStatisticsBuilder::finish_groups(const AoiGroups& groups,
                                                                 std::int64_t places) {
    // Resizing to the definition gives every group a row, zeros for a group no file had.
    groups_.resize(groups.size());
    std::vector<GroupStatistics> rows;
    rows.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        CollectedGroup& collected = groups_[g];
        GroupStatistics row{groups[g].name, collected.members, collected.files,
                            group_file_count_ - collected.files, size_figures(collected.union_coverage)};
        round_figures(row.union_coverage, places);
        rows.push_back(std::move(row));
    }
    // Only group state is reset, so finish_groups may run before or after finish.
    groups_.clear();
    group_file_count_ = 0;
    return rows;
}

std::vector<NameStatistics> AoiStatisticsBuilder::finish(std::int64_t places) {
    std::vector<NameStatistics> rows;
    rows.reserve(names_.size());
    std::vector<std::string> shown = shown_names();
    for (std::size_t n = 0; n < names_.size(); ++n) {
        Collected& collected = names_[n];
        NameStatistics row{
            std::move(shown[n]), collected.aois, collected.files, file_count_ - collected.files, {}};
        for (std::size_t m = 0; m < kSizeMeasureCount; ++m) {
            SizeFigures figures = size_figures(collected.values[m]);
            // The values, already reordered by size_figures, are released here, memory included.
            std::vector<double>().swap(collected.values[m]);
            round_figures(figures, places);
            row.sizes[m] = figures;
        }
        rows.push_back(std::move(row));
    }
    // Clears all name and file state; name_variants and finish_conditions have nothing left to
    // read afterwards.
    names_.clear();
    spellings_.clear();
    spelling_index_.clear();
    name_index_.clear();
    variant_index_.clear();
    variants_.clear();
    file_names_.clear();
    file_count_ = 0;
    return rows;
}

}  // namespace qo
