#include "aoi_statistics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "number_text.h"

namespace qo {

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
void append_figure_fields(std::vector<std::string>& fields, const SizeFigures& figures) {
    fields.push_back(std::to_string(figures.n));
    for (const std::optional<double>* figure : figures.in_order())
        fields.push_back(*figure ? number_text(**figure) : std::string());
}
}  // namespace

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
        squares += delta * (value - mean);
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    figures.mean = mean;
    figures.min = *low;
    figures.max = *high;
    const std::size_t half = values.size() / 2;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(half);
    std::nth_element(values.begin(), middle, values.end());
    double median = *middle;
    if (values.size() % 2 == 0) {
        const double below = *std::max_element(values.begin(), middle);
        median = (below + median) / 2.0;
        if (!std::isfinite(median)) median = below / 2.0 + *middle / 2.0;
    }
    figures.median = median;
    if (values.size() > 1) {
        figures.sd = std::sqrt(squares / (count - 1.0));
        if (mean != 0.0) figures.cv = *figures.sd / mean * 100.0;
    }
    return figures;
}

namespace {

// A spread beyond the double's range (values near its limit) is left empty
// rather than shown as inf.
void round_figures(SizeFigures& figures, std::int64_t places) {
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
        const auto digits = static_cast<std::int64_t>(1 - std::floor(std::log10(std::fabs(*cv))));
        figures.cv = round_to_places(*cv, digits);
    }
}

}  // namespace

void AoiStatisticsBuilder::add(const FileResult& result) {
    const bool sized = result.unrounded.size() == result.aoi_data.size();
    for (std::size_t i = 0; i < result.aoi_data.size(); ++i) {
        std::string text = aoi_name_text(result.aoi_data[i].aoi_name);
        auto [found, added] = index_.try_emplace(std::move(text), names_.size());
        if (added) names_.emplace_back().name = found->first;
        Collected& collected = names_[found->second];
        ++collected.aois;
        if (collected.last_file != file_count_) {
            collected.last_file = file_count_;
            ++collected.files;
        }
        if (!sized) continue;
        const AoiSizes& sizes = result.unrounded[i];
        const double measured[kSizeMeasureCount] = {sizes.area_percent, sizes.surface_area,
                                                    sizes.solid_angle_deg2};
        for (std::size_t m = 0; m < kSizeMeasureCount; ++m)
            if (std::isfinite(measured[m])) collected.values[m].push_back(measured[m]);
    }
    ++file_count_;

    if (groups_.size() < result.groups.size()) groups_.resize(result.groups.size());
    for (std::size_t g = 0; g < result.groups.size(); ++g) {
        const GroupFigures& figures = result.groups[g];
        CollectedGroup& collected = groups_[g];
        collected.members += figures.members;
        if (figures.members > 0) ++collected.files;
        if (std::isfinite(figures.union_coverage_unrounded))
            collected.union_coverage.push_back(figures.union_coverage_unrounded);
    }
    ++group_file_count_;
}

std::vector<GroupStatistics> AoiStatisticsBuilder::finish_groups(const AoiGroups& groups,
                                                                 std::int64_t places) {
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
    groups_.clear();
    group_file_count_ = 0;
    return rows;
}

std::vector<NameStatistics> AoiStatisticsBuilder::finish(std::int64_t places) {
    std::vector<NameStatistics> rows;
    rows.reserve(names_.size());
    for (Collected& collected : names_) {
        NameStatistics row{
            std::move(collected.name), collected.aois, collected.files, file_count_ - collected.files, {}};
        for (std::size_t m = 0; m < kSizeMeasureCount; ++m) {
            SizeFigures figures = size_figures(collected.values[m]);
            std::vector<double>().swap(collected.values[m]);
            round_figures(figures, places);
            row.sizes[m] = figures;
        }
        rows.push_back(std::move(row));
    }
    names_.clear();
    index_.clear();
    file_count_ = 0;
    return rows;
}

}  // namespace qo
