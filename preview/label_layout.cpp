#include "label_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <unordered_map>

namespace qo {

namespace {

// Space kept between arranged boxes, so neighbours do not read as one label.
constexpr double kGap = 2;
// Rings a step apart up to this many steps, then each ring this much wider than
// the last, out to the area's diagonal: fine near the anchor, bounded far off.
constexpr int kFineRings = 16;
constexpr double kRingGrowth = 1.15;
constexpr int kMaxPerRing = 64;

// Boxes by the grid cells they touch, for overlap queries in near-constant time.
class BoxGrid {
public:
    explicit BoxGrid(double cell) : cell_(cell) {}

    void add(int index, const QRectF& box) {
        for_cells(box, [&](std::int64_t key) { cells_[key].push_back(index); });
    }

    // Calls `visit(index)` once for every box whose cells meet `box`'s.
    template <typename Visit>
    void query(const QRectF& box, Visit visit) {
        ++stamp_;
        for_cells(box, [&](std::int64_t key) {
            const auto it = cells_.find(key);
            if (it == cells_.end()) return;
            for (const int index : it->second) {
                if (static_cast<std::size_t>(index) >= seen_.size()) seen_.resize(index + 1, 0);
                if (seen_[index] == stamp_) continue;
                seen_[index] = stamp_;
                visit(index);
            }
        });
    }

private:
    template <typename Each>
    void for_cells(const QRectF& box, Each each) const {
        const auto cell_of = [this](double v) {
            return static_cast<std::int64_t>(std::floor(std::clamp(v / cell_, -1e9, 1e9)));
        };
        const std::int64_t x1 = cell_of(box.left()), x2 = cell_of(box.right());
        const std::int64_t y1 = cell_of(box.top()), y2 = cell_of(box.bottom());
        for (std::int64_t y = y1; y <= y2; ++y)
            for (std::int64_t x = x1; x <= x2; ++x) each((y << 32) ^ (x & 0xffffffff));
    }

    double cell_;
    std::unordered_map<std::int64_t, std::vector<int>> cells_;
    std::vector<unsigned> seen_;
    unsigned stamp_ = 0;
};

double overlap_area(const QRectF& a, const QRectF& b) {
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return w > 0 && h > 0 ? w * h : 0;
}

// Offsets around an anchor, nearest ring first; each ring starts straight above
// and runs clockwise.
std::vector<QPointF> ring_offsets(double step, double reach) {
    std::vector<QPointF> offsets{QPointF(0, 0)};
    double radius = step;
    for (int ring = 1; ring <= kFineRings || radius <= reach; ++ring) {
        const long count =
            std::clamp(std::lround(2 * std::numbers::pi * radius / step), 8L, long{kMaxPerRing});
        for (long i = 0; i < count; ++i) {
            const double angle = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
            offsets.emplace_back(radius * std::sin(angle), -radius * std::cos(angle));
        }
        radius = ring < kFineRings ? radius + step : radius * kRingGrowth;
    }
    return offsets;
}

// `box` moved the least distance to lie within `area`, when it fits there.
QRectF moved_inside(QRectF box, const QRectF& area) {
    if (!area.isValid()) return box;
    if (box.width() <= area.width()) {
        if (box.left() < area.left()) box.moveLeft(area.left());
        if (box.right() > area.right()) box.moveRight(area.right());
    }
    if (box.height() <= area.height()) {
        if (box.top() < area.top()) box.moveTop(area.top());
        if (box.bottom() > area.bottom()) box.moveBottom(area.bottom());
    }
    return box;
}

bool lies_within(const QRectF& box, const QRectF& area) {
    if (!area.isValid()) return true;
    const bool fits_x =
        box.width() > area.width() || (box.left() >= area.left() && box.right() <= area.right());
    const bool fits_y =
        box.height() > area.height() || (box.top() >= area.top() && box.bottom() <= area.bottom());
    return fits_x && fits_y;
}

}  // namespace

QRectF box_at(QPointF centre, QSizeF size) {
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

bool boxes_overlap(const QRectF& a, const QRectF& b) { return overlap_area(a, b) > 0; }

int count_overlapping(const std::vector<QRectF>& boxes) {
    double cell = 1;
    for (const QRectF& box : boxes) cell = std::max({cell, box.width(), box.height()});
    BoxGrid grid(cell);
    for (std::size_t i = 0; i < boxes.size(); ++i) grid.add(static_cast<int>(i), boxes[i]);
    int count = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        bool overlaps = false;
        grid.query(boxes[i], [&](int other) {
            overlaps =
                overlaps || (static_cast<std::size_t>(other) != i && boxes_overlap(boxes[i], boxes[other]));
        });
        count += overlaps;
    }
    return count;
}

LabelLayout arrange_labels(const std::vector<LayoutLabel>& labels, const QRectF& area) {
    LabelLayout layout;
    if (labels.empty()) return layout;

    double cell = 8;
    for (const LayoutLabel& label : labels) cell = std::max({cell, label.size.width(), label.size.height()});
    BoxGrid placed(cell);
    BoxGrid anchors(cell);
    for (std::size_t i = 0; i < labels.size(); ++i)
        anchors.add(static_cast<int>(i), QRectF(labels[i].anchor, QSizeF(0, 0)));
    // Far enough to reach any point of the area from any anchor in it.
    const double reach = area.isValid() ? std::hypot(area.width(), area.height()) : 20 * cell;

    std::vector<QRectF> boxes;  // placed, with the gap around them
    boxes.reserve(labels.size());
    double offsets_step = -1;
    std::vector<QPointF> offsets;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const LayoutLabel& label = labels[i];
        const double step = std::max(2.0, label.size.height() / 2);
        // Labels of one font share a height, so the rings are usually made once.
        if (step != offsets_step) {
            offsets = ring_offsets(step, reach);
            offsets_step = step;
        }

        struct Choice {
            QRectF box;
            double overlap = 0;
            int covered = 0;
        };
        const auto evaluate = [&](const QRectF& box) {
            const QRectF padded = box.adjusted(-kGap / 2, -kGap / 2, kGap / 2, kGap / 2);
            Choice choice{box};
            placed.query(padded, [&](int other) { choice.overlap += overlap_area(padded, boxes[other]); });
            anchors.query(box, [&](int other) {
                const QPointF& p = labels[other].anchor;
                choice.covered += static_cast<std::size_t>(other) != i && p.x() > box.left() &&
                                  p.x() < box.right() && p.y() > box.top() && p.y() < box.bottom();
            });
            return choice;
        };

        std::optional<Choice> clear;  // overlaps no placed box, covers the fewest anchors
        std::optional<Choice> least;  // overlaps least
        for (const QPointF& offset : offsets) {
            QRectF box = box_at(label.anchor + offset, label.size);
            // The anchor itself counts once moved inside the area; other candidates outside it are skipped.
            if (offset.isNull())
                box = moved_inside(box, area);
            else if (!lies_within(box, area))
                continue;
            const Choice choice = evaluate(box);
            if (choice.overlap == 0 && (!clear || choice.covered < clear->covered)) clear = choice;
            if (clear && clear->covered == 0) break;
            if (!least || choice.overlap < least->overlap ||
                (choice.overlap == least->overlap && choice.covered < least->covered))
                least = choice;
        }
        const QRectF chosen = clear ? clear->box : least->box;
        layout.centres.push_back(chosen.center());
        boxes.push_back(chosen.adjusted(-kGap / 2, -kGap / 2, kGap / 2, kGap / 2));
        placed.add(static_cast<int>(i), boxes.back());
    }

    std::vector<QRectF> final_boxes;
    final_boxes.reserve(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        final_boxes.push_back(box_at(layout.centres[i], labels[i].size));
    layout.overlapping = count_overlapping(final_boxes);
    return layout;
}

}  // namespace qo
