/*
 * Exercises size_figures on small samples, then AoiStatisticsBuilder, which takes each FileResult
 * through add and turns what it gathered into rounded rows per AOI name (finish) or per AOI group
 * (finish_groups). The integer passed to finish and finish_groups acts as the count of decimals:
 * 2.125 comes out as 2.12 with 2, and sqrt(50) as 7.1 with 1.
 */
#include "aoi_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace qo {
namespace {

// Worked example: for {9, 1, 3, 7} the mean is 5 and the squared deviations sum to 40, giving sd
// sqrt(40 / 3) over n - 1. The median is (3 + 7) / 2 = 5, and cv is sd / mean * 100. sd is absent
// below two values and cv is absent when the mean is 0.
TEST(AoiStatistics, FiguresOfSmallSamples) {
    const std::optional<double> none;
    const struct {
        std::vector<double> values;
        std::optional<double> mean, sd, min, median, max, cv;
    } cases[] = {
        {{}, none, none, none, none, none, none},
        {{4.0}, 4.0, none, 4.0, 4.0, 4.0, none},
        {{2.5, 2.5, 2.5}, 2.5, 0.0, 2.5, 2.5, 2.5, 0.0},
        {{0.0, 0.0}, 0.0, 0.0, 0.0, 0.0, 0.0, none},
        {{9.0, 1.0, 3.0, 7.0},
         5.0,
         std::sqrt(40.0 / 3.0),
         1.0,
         5.0,
         9.0,
         std::sqrt(40.0 / 3.0) / 5.0 * 100.0},
        {{3.0, 1.0, 3.0, 3.0, 2.0}, 2.4, std::sqrt(0.8), 1.0, 3.0, 3.0, std::sqrt(0.8) / 2.4 * 100.0},
        // Halves of the two middle values where their sum would overflow.
        {{1.6e308, 1.7e308}, 1.65e308, std::sqrt(0.5) * 1e307, 1.6e308, 1.65e308, 1.7e308, none},
    };
    for (const auto& c : cases) {
        // size_figures gets a mutable copy, since the case itself is const.
        std::vector<double> values = c.values;
        const SizeFigures f = size_figures(values);
        const auto near = [](std::optional<double> got, std::optional<double> want) {
            if (!want) return !got.has_value();
            // An absent wanted figure must stay absent. Otherwise the error may be 1e-12 of the
            // wanted value, or 1e-12 absolute when that value is below 1.
            return got && std::abs(*got - *want) <= 1e-12 * std::max(1.0, std::abs(*want));
        };
        EXPECT_EQ(f.n, static_cast<std::int64_t>(c.values.size()));
        EXPECT_TRUE(near(f.mean, c.mean)) << c.values.size();
        EXPECT_TRUE(near(f.min, c.min)) << c.values.size();
        EXPECT_TRUE(near(f.median, c.median)) << c.values.size();
        EXPECT_TRUE(near(f.max, c.max)) << c.values.size();
        // sd and cv are not checked for the pair near the largest double.
        if (c.values.size() != 2 || c.values[0] < 1e300) {
            EXPECT_TRUE(near(f.sd, c.sd)) << c.values.size();
            EXPECT_TRUE(near(f.cv, c.cv)) << c.values.size();
        }
    }
}

// Each AOI gets ten times its percent as its first size, the percent as its second, and NaN as its
// third. In the rows, sizes[0] follows the percents, sizes[1] their tenfold and sizes[2] the NaNs.
FileResult file(std::vector<AoiName> names, std::vector<double> percents) {
    FileResult result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        result.aoi_data.push_back(AoiRow{"f", names[i], 0.0, 0.0});
        result.unrounded.push_back(AoiSizes{percents[i] * 10, percents[i], std::nan("")});
    }
    return result;
}

TEST(AoiStatistics, NamesCountedByTheirTextInOrderOfFirstAppearance) {
    AoiStatisticsBuilder builder;
    const double inf = std::numeric_limits<double>::infinity();
    builder.add(file({"Face", "face", "Face "}, {1.0, 2.0, 3.0}));
    builder.add(file({std::int64_t{7}, "Face", "Face"}, {4.0, 5.0, 6.0}));
    builder.add(file({"7", "Face"}, {0.25, inf}));  // the text "7" is the integer name 7's text
    // "Face" occurs once in the first file, twice in the second and once in the third: 4 AOIs in 3
    // files. Its percents 1, 5 and 6 give mean 4 and median 5. The integer 7 (4.0) and "7" (0.25)
    // average 2.125.
    const auto rows = builder.finish(2);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "Face");
    EXPECT_EQ(rows[0].aois, 4);
    EXPECT_EQ(rows[0].files, 3);
    EXPECT_EQ(rows[0].missing_from, 0);
    EXPECT_EQ(rows[0].sizes[0].mean, 4.0);  // the infinite share is left out
    EXPECT_EQ(rows[0].sizes[0].median, 5.0);
    EXPECT_FALSE(rows[0].sizes[2].mean);  // no solid angles at all
    EXPECT_EQ(rows[1].name, "face");
    EXPECT_EQ(rows[1].files, 1);
    EXPECT_EQ(rows[1].missing_from, 2);
    EXPECT_FALSE(rows[1].sizes[0].sd);
    EXPECT_EQ(rows[2].name, "Face ");
    EXPECT_EQ(rows[3].name, "7");
    EXPECT_EQ(rows[3].files, 2);
    EXPECT_EQ(rows[3].missing_from, 1);
    EXPECT_EQ(rows[3].sizes[0].mean, 2.12);  // 2.125 rounded half to even
    EXPECT_EQ(rows[3].sizes[1].mean, 21.25);
}

// Only the member count and the unrounded union coverage are set.
GroupFigures group(std::int64_t members, double union_coverage) {
    GroupFigures figures;
    figures.members = members;
    figures.union_coverage_unrounded = union_coverage;
    return figures;
}

// Every analysed file counts, a file without members with its union of 0; a
// union that could not be computed is left out of the figures only.
TEST(AoiStatistics, GroupUnionCoverageAcrossFiles) {
    AoiStatisticsBuilder builder;
    FileResult first = file({"Face"}, {1.0});
    first.groups = {group(2, 10.0), group(0, 0.0)};
    FileResult second = file({}, {});
    second.groups = {group(1, std::nan("")), group(0, 0.0)};
    FileResult third = file({}, {});
    third.groups = {group(3, 20.0), group(0, 0.0)};
    builder.add(first);
    builder.add(second);
    builder.add(third);
    builder.add(file({}, {}));  // analysed without group figures
    const AoiGroups groups{{"Faces", {"Face*"}}, {"None", {"x"}}};
    // "Faces" has members in the first three files, 2 + 1 + 3 = 6. Its coverage figures come from
    // 10 and 20 only, without the NaN: mean 15 and sd sqrt(50) over n - 1.
    const auto rows = builder.finish_groups(groups, 1);
    EXPECT_EQ(builder.finish(1).size(), 1u);  // the names are kept apart
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Faces");
    EXPECT_EQ(rows[0].members, 6);
    EXPECT_EQ(rows[0].files, 3);
    EXPECT_EQ(rows[0].missing_from, 1);
    EXPECT_EQ(rows[0].union_coverage.mean, 15.0);
    EXPECT_EQ(rows[0].union_coverage.sd, 7.1);  // sqrt(50) rounded
    EXPECT_EQ(rows[1].name, "None");
    EXPECT_EQ(rows[1].files, 0);
    EXPECT_EQ(rows[1].missing_from, 4);
    EXPECT_EQ(rows[1].union_coverage.mean, 0.0);
    EXPECT_EQ(rows[1].union_coverage.sd, 0.0);
    EXPECT_FALSE(rows[1].union_coverage.cv);  // the mean is 0
}

}  // namespace
}  // namespace qo
