#pragma once
// "Arrange Labels": where each label goes so that label boxes do not overlap and
// do not cover other AOIs' centres. Pure geometry, no canvas.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <vector>

namespace qo {

struct LayoutLabel {
    QPointF anchor;  // the AOI's centre, where the label starts
    QSizeF size;     // the label's box
};

struct LabelLayout {
    std::vector<QPointF> centres;  // one per label, in input order
    int overlapping = 0;           // labels whose box still overlaps another label's box
};

// The box of `size` centred on `centre`.
QRectF box_at(QPointF centre, QSizeF size);
// True when the two boxes share an area; boxes that only touch do not overlap.
bool boxes_overlap(const QRectF& a, const QRectF& b);
// How many of `boxes` overlap at least one other.
int count_overlapping(const std::vector<QRectF>& boxes);

// Greedy placement in input order, deterministic. Each label tries centres on
// rings around its anchor, nearest first, and takes the first whose box lies
// within `area` (when it fits there), keeps a small gap to the boxes placed
// before it and covers no other anchor (anchors equal to its own do not count). Failing that, the nearest
// that overlaps no placed box, then the one that overlaps least. Depends only on the anchors, sizes and area,
// so arranging twice gives the same layout.
LabelLayout arrange_labels(const std::vector<LayoutLabel>& labels, const QRectF& area);

}  // namespace qo
