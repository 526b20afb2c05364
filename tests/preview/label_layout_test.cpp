/*
 * Tests the overlap helpers and `arrange_labels`, which returns one centre per label inside an
 * area. `boxes_of` and `covered_anchors` rebuild the placed boxes from those centres. This lets
 * each test check overlaps, covered anchors and containment independently of the layout's own
 * `overlapping` count. Each layout is also run twice to confirm that the same input gives
 * identical centres.
 */
#include "label_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qo {
namespace {

std::vector<QRectF> boxes_of(const LabelLayout& layout, const std::vector<LayoutLabel>& labels) {
    std::vector<QRectF> boxes;
    for (std::size_t i = 0; i < labels.size(); ++i)
        boxes.push_back(box_at(layout.centres[i], labels[i].size));
    return boxes;
}

// Anchors covered by a box other than their own label's (or a twin's at the same point).
int covered_anchors(const std::vector<QRectF>& boxes, const std::vector<LayoutLabel>& labels) {
    int covered = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = 0; j < labels.size(); ++j) {
            const QPointF& p = labels[j].anchor;
            // Comparisons are strict, so an anchor lying exactly on a box edge is not covered.
            // Anchors equal to box i's own anchor are skipped, so twins on one point never count
            // against each other.
            covered += p != labels[i].anchor && p.x() > boxes[i].left() && p.x() < boxes[i].right() &&
                       p.y() > boxes[i].top() && p.y() < boxes[i].bottom();
        }
    return covered;
}

// `count` labels of `size` with anchors on a grid of `columns`, `spacing` apart.
std::vector<LayoutLabel> grid_of(int count, int columns, QPointF origin, QPointF spacing, QSizeF size) {
    std::vector<LayoutLabel> labels;
    for (int i = 0; i < count; ++i)
        labels.push_back({origin + QPointF((i % columns) * spacing.x(), (i / columns) * spacing.y()), size});
    return labels;
}

TEST(BoxOverlap, SharedAreaOverlapsTouchingDoesNot) {
    const QRectF a(0, 0, 10, 10);
    const std::pair<QRectF, bool> cases[] = {
        {QRectF(5, 5, 10, 10), true}, {QRectF(10, 0, 10, 10), false},   {QRectF(0, 10, 10, 10), false},
        {QRectF(2, 2, 2, 2), true},   {QRectF(-5, -5, 5.5, 5.5), true}, {QRectF(20, 20, 1, 1), false},
    };
    for (const auto& [b, overlap] : cases) {
        EXPECT_EQ(boxes_overlap(a, b), overlap) << b.x() << "," << b.y();
        EXPECT_EQ(boxes_overlap(b, a), overlap);
    }
    // The count is of boxes taking part in any overlap, not of pairs. The first two overlap and
    // the third is apart, giving 2.
    EXPECT_EQ(count_overlapping({QRectF(0, 0, 10, 10), QRectF(5, 0, 10, 10), QRectF(30, 0, 10, 10)}), 2);
    // `box_at` centres the size on the point: 10 - 8/2 = 6 and 20 - 4/2 = 18.
    EXPECT_EQ(box_at({10, 20}, {8, 4}), QRectF(6, 18, 8, 4));
}

TEST(ArrangeLabels, CrowdedTablesEndWithoutOverlapsOrCoveredCentres) {
    const QRectF area(0, 0, 800, 600);
    struct Case {
        const char* name;
        std::vector<LayoutLabel> labels;
    };
    std::vector<LayoutLabel> same_anchor(12, LayoutLabel{{400, 300}, {70, 18}});
    std::vector<LayoutLabel> mixed;
    for (int i = 0; i < 40; ++i)
        mixed.push_back(
            {QPointF(100 + (i * 37) % 600, 80 + (i * 53) % 440), QSizeF(30 + (i * 13) % 90, 14 + i % 3 * 4)});
    // All anchors sit at x 795 in an 800-wide area. A 60-wide box there would reach 825, so every
    // label must move left to fit.
    std::vector<LayoutLabel> at_the_edge = grid_of(10, 10, {795, 5}, {0, 12}, {60, 16});
    const Case cases[] = {
        {"thirty labels 20 px apart", grid_of(30, 6, {200, 200}, {20, 20}, {64, 18})},
        {"twelve on one anchor", same_anchor},
        {"mixed sizes, scattered", mixed},
        {"a column hanging over the right edge", at_the_edge},
        {"two hundred on a 40 px grid", grid_of(200, 20, {20, 20}, {40, 28}, {56, 16})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LabelLayout layout = arrange_labels(c.labels, area);
        ASSERT_EQ(layout.centres.size(), c.labels.size());
        const std::vector<QRectF> boxes = boxes_of(layout, c.labels);
        EXPECT_EQ(count_overlapping(boxes), 0);
        EXPECT_EQ(layout.overlapping, 0);
        EXPECT_EQ(covered_anchors(boxes, c.labels), 0);
        for (const QRectF& box : boxes) EXPECT_TRUE(area.contains(box)) << box.x() << "," << box.y();
        // The same input gives the same layout.
        EXPECT_EQ(arrange_labels(c.labels, area).centres, layout.centres);
    }
}

TEST(ArrangeLabels, LabelsWithRoomStayAtTheirAnchorsAndMovedOnesStayNear) {
    const QRectF area(0, 0, 400, 300);
    // Two far apart stay; a third on top of the first moves by the least it can.
    const std::vector<LayoutLabel> labels{
        {{100, 100}, {60, 20}}, {{300, 200}, {60, 20}}, {{100, 100}, {60, 20}}};
    const LabelLayout layout = arrange_labels(labels, area);
    EXPECT_EQ(layout.centres[0], QPointF(100, 100));
    EXPECT_EQ(layout.centres[1], QPointF(300, 200));
    const QPointF moved = layout.centres[2] - QPointF(100, 100);
    // Just above or below: a box height and the gap, not a box width sideways.
    EXPECT_NEAR(std::abs(moved.y()), 22, 4);
    EXPECT_LT(std::abs(moved.x()), 10);
}

TEST(ArrangeLabels, WithoutRoomLabelsTakeTheLeastOverlapAndAreCounted) {
    // Six 100 x 40 boxes in a 150 x 90 area: at most two fit apart.
    const std::vector<LayoutLabel> labels(6, LayoutLabel{{75, 45}, {100, 40}});
    const LabelLayout layout = arrange_labels(labels, QRectF(0, 0, 150, 90));
    EXPECT_GE(layout.overlapping, 4);
    // The reported count must match a recount from the returned centres. Overlaps alone are
    // checked here, not covered anchors.
    EXPECT_EQ(layout.overlapping, count_overlapping(boxes_of(layout, labels)));
    EXPECT_EQ(arrange_labels(labels, QRectF(0, 0, 150, 90)).centres, layout.centres);
    // With no labels there is nothing to place, and the count is zero.
    EXPECT_EQ(arrange_labels({}, QRectF(0, 0, 10, 10)).overlapping, 0);
}

}  // namespace
}  // namespace qo
