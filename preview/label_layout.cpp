#include "label_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace qo {

namespace {

// Space kept between arranged boxes, so neighbours do not read as one label.
constexpr double kGap = 2;
// Rings a step apart up to this many steps, then each ring this much wider than
// the last, out to the area's diagonal: fine near the anchor, bounded far off.
constexpr int kFineRings = 16;
constexpr double kRingGrowth = 1.15;
constexpr int kMaxPerRing = 64;
// Halvings between two rings that bring a free place nearer its anchor.
constexpr int kRefineSteps = 5;

// Boxes by the grid cells they touch, for overlap queries in near-constant time.
// The grid covers `region`; boxes beyond it share its border cells, which keeps
// every pair of overlapping boxes in at least one common cell.
class BoxGrid {
public:
    BoxGrid(const QRectF& region, double cell) : origin_(region.topLeft()) {
        // At most 128 x 128 cells, however large the region.
        cell_ = std::max({cell, region.width() / kMaxCells, region.height() / kMaxCells, 1.0});
        columns_ = std::clamp(static_cast<int>(std::ceil(region.width() / cell_)), 1, kMaxCells);
        rows_ = std::clamp(static_cast<int>(std::ceil(region.height() / cell_)), 1, kMaxCells);
        cells_.resize(static_cast<std::size_t>(columns_) * rows_);
    }

    void add(int index, const QRectF& box) {
        for_cells(box, [&](std::vector<int>& cell) { cell.push_back(index); });
        if (static_cast<std::size_t>(index) >= seen_.size()) seen_.resize(index + 1, 0);
    }

    // Calls `visit(index)` once for every box whose cells meet `box`'s, until a call returns true.
    // True when one did.
    template <typename Visit>
    bool any(const QRectF& box, Visit visit) {
        ++stamp_;
        bool found = false;
        for_cells(box, [&](const std::vector<int>& cell) {
            for (const int index : cell) {
                if (found) return;
                if (seen_[index] == stamp_) continue;
                seen_[index] = stamp_;
                found = visit(index);
            }
        });
        return found;
    }

    // Calls `visit(index)` once for every box whose cells meet `box`'s.
    template <typename Visit>
    void query(const QRectF& box, Visit visit) {
        any(box, [&](int index) {
            visit(index);
            return false;
        });
    }

private:
    static constexpr int kMaxCells = 128;

    template <typename Each>
    void for_cells(const QRectF& box, Each each) {
        const auto cell_of = [this](double v, double origin, int cells) {
            const double index = std::floor((v - origin) / cell_);
            return static_cast<int>(std::clamp(index, 0.0, static_cast<double>(cells - 1)));
        };
        const int x1 = cell_of(box.left(), origin_.x(), columns_),
                  x2 = cell_of(box.right(), origin_.x(), columns_);
        const int y1 = cell_of(box.top(), origin_.y(), rows_), y2 = cell_of(box.bottom(), origin_.y(), rows_);
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) each(cells_[static_cast<std::size_t>(y) * columns_ + x]);
    }

    QPointF origin_;
    double cell_ = 1;
    int columns_ = 1, rows_ = 1;
    std::vector<std::vector<int>> cells_;
    std::vector<unsigned> seen_;
    unsigned stamp_ = 0;
};

double overlap_area(const QRectF& a, const QRectF& b) {
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return w > 0 && h > 0 ? w * h : 0;
}

struct Candidate {
    QPointF offset;
    double inner;  // the radius of the ring before this one, as a fraction of this one's
};

// Offsets around an anchor, nearest ring first; each ring starts straight above
// and runs clockwise.
std::vector<Candidate> ring_offsets(double step, double reach) {
    std::vector<Candidate> offsets{{QPointF(0, 0), 0}};
    double previous = 0;
    double radius = step;
    for (int ring = 1; ring <= kFineRings || radius <= reach; ++ring) {
        const long count =
            std::clamp(std::lround(2 * std::numbers::pi * radius / step), 8L, long{kMaxPerRing});
        for (long i = 0; i < count; ++i) {
            const double angle = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
            offsets.push_back(
                {QPointF(radius * std::sin(angle), -radius * std::cos(angle)), previous / radius});
        }
        previous = radius;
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
    QRectF region;
    double cell = 1;
    for (const QRectF& box : boxes) {
        region = region.united(box);
        cell = std::max({cell, box.width(), box.height()});
    }
    BoxGrid grid(region, cell);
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

    // Cells about a label's height: a query then meets a handful of cells holding a box or two each.
    double height = 0;
    QRectF region = area;
    for (const LayoutLabel& label : labels) {
        height += label.size.height() / static_cast<double>(labels.size());
        region = region.united(box_at(label.anchor, label.size));
    }
    BoxGrid placed(region, std::max(8.0, 2 * height));
    BoxGrid anchors(region, std::max(8.0, 2 * height));
    for (std::size_t i = 0; i < labels.size(); ++i)
        anchors.add(static_cast<int>(i), QRectF(labels[i].anchor, QSizeF(0, 0)));
    // Far enough to reach any point of the area from any anchor in it.
    const double reach = std::hypot(region.width(), region.height());

    std::vector<QRectF> boxes;  // placed, with the gap around them
    boxes.reserve(labels.size());
    double offsets_step = -1;
    std::vector<Candidate> offsets;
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
        const auto padded = [](const QRectF& box) {
            return box.adjusted(-kGap / 2, -kGap / 2, kGap / 2, kGap / 2);
        };
        const auto overlaps_any = [&](const QRectF& box) {
            const QRectF around = padded(box);
            return placed.any(around, [&](int other) { return boxes_overlap(around, boxes[other]); });
        };
        const auto overlap_of = [&](const QRectF& box) {
            const QRectF around = padded(box);
            double overlap = 0;
            placed.query(around, [&](int other) { overlap += overlap_area(around, boxes[other]); });
            return overlap;
        };
        const auto covered_by = [&](const QRectF& box) {
            int covered = 0;
            anchors.query(box, [&](int other) {
                const QPointF& p = labels[other].anchor;
                // An anchor at the label's own is its AOI's twin: no place avoids it.
                covered += p != label.anchor && p.x() > box.left() && p.x() < box.right() &&
                           p.y() > box.top() && p.y() < box.bottom();
            });
            return covered;
        };
        // The candidate's box, or none when it lies outside the area. The anchor
        // itself counts once moved inside it.
        const auto candidate_box = [&](const Candidate& candidate) -> std::optional<QRectF> {
            const QRectF box = box_at(label.anchor + candidate.offset, label.size);
            if (candidate.offset.isNull()) return moved_inside(box, area);
            if (!lies_within(box, area)) return std::nullopt;
            return box;
        };
        // The rings lie a step apart: the free place nearest the anchor on the ray
        // through a free candidate, found by halving the stretch since the last ring.
        const auto nearest_free = [&](const Candidate& candidate) {
            double taken = candidate.inner, clear = 1;
            for (int k = 0; k < kRefineSteps; ++k) {
                const double mid = (taken + clear) / 2;
                const QRectF box = box_at(label.anchor + candidate.offset * mid, label.size);
                const bool free = lies_within(box, area) && !overlaps_any(box) && covered_by(box) == 0;
                (free ? clear : taken) = mid;
            }
            return box_at(label.anchor + candidate.offset * clear, label.size);
        };

        std::optional<Choice> clear;  // overlaps no placed box, covers the fewest anchors
        for (const Candidate& candidate : offsets) {
            const std::optional<QRectF> box = candidate_box(candidate);
            if (!box || overlaps_any(*box)) continue;
            const int covered = covered_by(*box);
            if (covered == 0) {
                clear = Choice{candidate.offset.isNull() ? *box : nearest_free(candidate), 0, 0};
                break;
            }
            if (!clear || covered < clear->covered) clear = Choice{*box, 0, covered};
        }
        // No place free of other labels: the one overlapping least.
        std::optional<Choice> least;
        for (std::size_t c = 0; !clear && c < offsets.size(); ++c) {
            const std::optional<QRectF> box = candidate_box(offsets[c]);
            if (!box) continue;
            const double overlap = overlap_of(*box);
            if (least && overlap > least->overlap) continue;
            const int covered = covered_by(*box);
            if (!least || overlap < least->overlap || covered < least->covered)
                least = Choice{*box, overlap, covered};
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
