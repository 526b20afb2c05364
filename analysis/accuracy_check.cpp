#include "accuracy_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>

#include "geos_context.h"

namespace qo {

namespace {

using geos_support::checked;
using geos_support::checked_value;
using geos_support::Geometry;
using geos_support::GeosContext;

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Segments a quarter circle of a margin's rounded corners.
constexpr int kMarginQuadrantSegments = 32;

struct Box {
    double x_min = kInfinity, y_min = kInfinity, x_max = -kInfinity, y_max = -kInfinity;
};

// One AOI on the screen: its shape in mm, or none.
struct Shape {
    Geometry geometry;
    Box box;
};

// The AOI's vertices in mm from the screen's centre: a polygon from three
// distinct vertices on (the ring as drawn), a line from two, a point from one;
// none without vertices or where a vertex lands beyond the double range.
Shape shape_in_mm(GeosContext& context, std::span<const Vertex> vertices, const ScreenMapping& mapping,
                  std::vector<Vertex>& mm) {
    Shape shape{Geometry(nullptr, geos_support::GeometryDeleter{context.handle}), {}};
    mm.clear();
    for (const Vertex& v : vertices) {
        const Vertex p = screen_position_mm(mapping, v);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return shape;
        mm.push_back(p);
        shape.box.x_min = std::min(shape.box.x_min, p.x);
        shape.box.y_min = std::min(shape.box.y_min, p.y);
        shape.box.x_max = std::max(shape.box.x_max, p.x);
        shape.box.y_max = std::max(shape.box.y_max, p.y);
    }
    if (mm.empty()) return shape;
    std::vector<Vertex> distinct;
    for (const Vertex& p : mm) {
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&p](const Vertex& d) { return d.x == p.x && d.y == p.y; }))
            distinct.push_back(p);
        if (distinct.size() == 3) break;
    }
    if (distinct.size() == 3) {
        shape.geometry = geos_support::polygon_of(context, mm);
    } else if (distinct.size() == 2) {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(context.handle, 2, 2);
        if (sequence == nullptr) context.fail("coordinate sequence");
        for (unsigned int i = 0; i < 2; ++i)
            GEOSCoordSeq_setXY_r(context.handle, sequence, i, distinct[i].x, distinct[i].y);
        shape.geometry = checked(context, GEOSGeom_createLineString_r(context.handle, sequence), "line");
    } else {
        shape.geometry = checked(
            context, GEOSGeom_createPointFromXY_r(context.handle, distinct[0].x, distinct[0].y), "point");
    }
    return shape;
}

// The two closest points of two shapes, as GEOS finds them.
std::pair<Vertex, Vertex> nearest_points(GeosContext& context, const GEOSGeometry* a, const GEOSGeometry* b) {
    GEOSCoordSequence* sequence = GEOSNearestPoints_r(context.handle, a, b);
    if (sequence == nullptr) context.fail("nearest points");
    std::pair<Vertex, Vertex> points{};
    const int first = GEOSCoordSeq_getXY_r(context.handle, sequence, 0, &points.first.x, &points.first.y);
    const int second = GEOSCoordSeq_getXY_r(context.handle, sequence, 1, &points.second.x, &points.second.y);
    GEOSCoordSeq_destroy_r(context.handle, sequence);
    if (first == 0 || second == 0) context.fail("nearest points");
    if (geos_support::injected()) context.fail("nearest points", false);
    return points;
}

// The distance between two boxes: no more than between what they hold.
double box_distance(const Box& a, const Box& b) {
    const double dx = std::max({0.0, a.x_min - b.x_max, b.x_min - a.x_max});
    const double dy = std::max({0.0, a.y_min - b.y_max, b.y_min - a.y_max});
    return std::hypot(dx, dy);
}

struct TreeDeleter {
    GEOSContextHandle_t handle;
    void operator()(GEOSSTRtree* tree) const { GEOSSTRtree_destroy_r(handle, tree); }
};

// What the tree's distance callback needs: the shapes.
struct Search {
    const std::vector<Shape>* shapes;
};

// Items are shape indices + 1 (a null item would end GEOS's search). The
// distance is the boxes', which costs no GEOS call and never exceeds the
// shapes': the item found is where the search starts, not its answer. An AOI
// is no neighbour of itself: its own distance is infinite.
int item_distance(const void* a, const void* b, double* distance, void* data) {
    const auto& shapes = *static_cast<Search*>(data)->shapes;
    const auto i = reinterpret_cast<std::uintptr_t>(a) - 1;
    const auto j = reinterpret_cast<std::uintptr_t>(b) - 1;
    *distance = i == j ? kInfinity : box_distance(shapes[i].box, shapes[j].box);
    return 1;
}

void collect_item(void* item, void* data) {
    static_cast<std::vector<std::size_t>*>(data)->push_back(reinterpret_cast<std::uintptr_t>(item) - 1);
}

struct Gap {
    double degrees = kInfinity;
    std::optional<std::size_t> nearest;
};

// Every shape's gap. The closest other shape in mm seeds each search; any
// shape that could give a smaller angle lies within r = angle·M²/D mm of it
// (M the largest distance from the eye to a vertex): along a segment of the
// screen the angle grows by at least D/|P|² per mm, so two points d mm apart
// lie at least d·D/M² apart at the eye.
std::vector<Gap> gaps(GeosContext& context, const std::vector<Shape>& shapes, double distance_mm,
                      double largest_square) {
    std::vector<Gap> out(shapes.size());
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (shapes[i].geometry != nullptr) present.push_back(i);
    if (present.size() < 2) return out;

    const std::unique_ptr<GEOSSTRtree, TreeDeleter> tree(GEOSSTRtree_create_r(context.handle, 10),
                                                         TreeDeleter{context.handle});
    if (tree == nullptr) context.fail("tree");
    for (const std::size_t i : present)
        GEOSSTRtree_insert_r(context.handle, tree.get(), shapes[i].geometry.get(),
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1)));

    // Each pair measured once, in one order, so that a gap is the same from either side.
    std::unordered_map<std::uint64_t, double> measured;
    const auto pair_angle = [&](std::size_t i, std::size_t j) {
        const std::size_t low = std::min(i, j), high = std::max(i, j);
        const auto [it, added] =
            measured.try_emplace(static_cast<std::uint64_t>(low) * shapes.size() + high, 0.0);
        if (added) {
            const auto [a, b] =
                nearest_points(context, shapes[low].geometry.get(), shapes[high].geometry.get());
            it->second = screen_angle_deg(a, b, distance_mm);
        }
        return it->second;
    };
    const auto consider = [](Gap& gap, std::size_t j, double degrees) {
        if (degrees < gap.degrees || (degrees == gap.degrees && gap.nearest && j < *gap.nearest)) {
            gap.degrees = degrees;
            gap.nearest = j;
        }
    };
    // The least angle two shapes `apart` mm apart can lie at, a hair below its
    // rounded value, so that it can only let more through.
    const double degrees_per_mm = distance_mm / largest_square * kDegreesPerRadian * (1 - 1e-12);
    Search search{&shapes};
    std::vector<std::size_t> found;
    std::vector<std::pair<double, std::size_t>> candidates;
    for (const std::size_t i : present) {
        geos_support::spend_budget();
        const void* seed = GEOSSTRtree_nearest_generic_r(
            context.handle, tree.get(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1)),
            shapes[i].geometry.get(), &item_distance, &search);
        if (seed == nullptr) context.fail("nearest neighbour");
        const std::size_t first = reinterpret_cast<std::uintptr_t>(seed) - 1;
        Gap& gap = out[i];
        consider(gap, first, pair_angle(i, first));
        const double reach = gap.degrees / kDegreesPerRadian * largest_square / distance_mm;
        const Box& box = shapes[i].box;
        const Geometry window =
            checked(context,
                    GEOSGeom_createRectangle_r(context.handle, box.x_min - reach, box.y_min - reach,
                                               box.x_max + reach, box.y_max + reach),
                    "rectangle");
        found.clear();
        GEOSSTRtree_query_r(context.handle, tree.get(), window.get(), &collect_item, &found);
        candidates.clear();
        for (const std::size_t j : found)
            if (j != i && j != first) candidates.emplace_back(box_distance(box, shapes[j].box), j);
        // Nearest boxes first, then file order: the gap shrinks soonest, and the
        // rest fall to the bound.
        std::sort(candidates.begin(), candidates.end());
        for (const auto& [apart, j] : candidates) {
            if (apart * degrees_per_mm > gap.degrees) break;
            // Touching already: only an earlier AOI touching too could change the name.
            if (gap.degrees == 0 && j > *gap.nearest) break;
            consider(gap, j, pair_angle(i, j));
        }
    }
    return out;
}

enum class OnScreen { on, partly_off, off };

// Where a shape lies against the screen rectangle, ±half its size around the centre.
OnScreen on_screen(GeosContext& context, const Shape& shape, const GEOSGeometry* screen, double half_width,
                   double half_height) {
    const Box& b = shape.box;
    if (b.x_min >= -half_width && b.x_max <= half_width && b.y_min >= -half_height && b.y_max <= half_height)
        return OnScreen::on;
    // Touching the screen's edge from outside puts nothing on it.
    if (b.x_max <= -half_width || b.x_min >= half_width || b.y_max <= -half_height || b.y_min >= half_height)
        return OnScreen::off;
    // Some vertex lies beyond the edge: on the screen in part when the
    // interiors meet (a line's interior, a point itself).
    const char meet = checked_value<char>(
        context, GEOSRelatePattern_r(context.handle, shape.geometry.get(), screen, "T********"), 2, "relate");
    return meet == 1 ? OnScreen::partly_off : OnScreen::off;
}

void add_note(std::string& notes, std::string_view note) {
    if (!notes.empty()) notes += "; ";
    notes += note;
}

Vertex stimulus_position(const ScreenMapping& mapping, double x_mm, double y_mm) {
    return {x_mm / mapping.x_mm_per_px + mapping.stimulus_width / 2,
            y_mm / mapping.y_mm_per_px + mapping.stimulus_height / 2};
}

void append_ring(GeosContext& context, const GEOSGeometry* ring, const ScreenMapping& mapping,
                 MarginRings& rings) {
    const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(context.handle, ring);
    if (sequence == nullptr) context.fail("ring's coordinates");
    unsigned int size = 0;
    checked_value(context, GEOSCoordSeq_getSize_r(context.handle, sequence, &size), 0, "ring's size");
    std::vector<Vertex>& out = rings.emplace_back();
    out.reserve(size);
    for (unsigned int k = 0; k < size; ++k) {
        double x = 0, y = 0;
        checked_value(context, GEOSCoordSeq_getXY_r(context.handle, sequence, k, &x, &y), 0, "ring's point");
        out.push_back(stimulus_position(mapping, x, y));
    }
}

}  // namespace

bool accuracy_check_runs(double tracker_accuracy_deg, const ViewingGeometry& geometry) {
    return tracker_accuracy_deg > 0 && std::isfinite(tracker_accuracy_deg) &&
           viewing_geometry_is_set(geometry);
}

double screen_angle_deg(Vertex a_mm, Vertex b_mm, double distance_mm) {
    const double dx = b_mm.x - a_mm.x;
    const double dy = b_mm.y - a_mm.y;
    const double cross = std::hypot(distance_mm * std::hypot(dx, dy), a_mm.x * dy - a_mm.y * dx);
    const double dot = a_mm.x * b_mm.x + a_mm.y * b_mm.y + distance_mm * distance_mm;
    return std::atan2(cross, dot) * kDegreesPerRadian;
}

AccuracyOutcomes check_accuracy(std::span<const AccuracySubject> subjects, const ViewingGeometry& geometry,
                                const ScreenMapping& mapping, double accuracy_deg) {
    AccuracyOutcomes outcomes;
    outcomes.aois.resize(subjects.size());
    std::vector<Gap> found;
    std::vector<OnScreen> placed(subjects.size(), OnScreen::on);
    try {
        GeosContext& context = geos_support::geos();
        const geos_support::BudgetScope budget;
        std::vector<Shape> shapes;
        shapes.reserve(subjects.size());
        std::vector<Vertex> mm;
        double largest_square = 0;
        for (const AccuracySubject& subject : subjects) {
            geos_support::spend_budget();
            shapes.push_back(shape_in_mm(context, subject.vertices, mapping, mm));
            for (const Vertex& p : mm) largest_square = std::max(largest_square, p.x * p.x + p.y * p.y);
        }
        const double distance = mapping.distance_mm;
        largest_square += distance * distance;
        found = gaps(context, shapes, distance, largest_square);
        const double half_width = geometry.screen_width_mm / 2;
        const double half_height = geometry.screen_height_mm / 2;
        const Geometry screen = checked(
            context,
            GEOSGeom_createRectangle_r(context.handle, -half_width, -half_height, half_width, half_height),
            "rectangle");
        for (std::size_t i = 0; i < shapes.size(); ++i)
            if (shapes[i].geometry != nullptr)
                placed[i] = on_screen(context, shapes[i], screen.get(), half_width, half_height);
    } catch (const GeometryError& error) {
        outcomes.error = error.what();
        found.clear();
        std::fill(placed.begin(), placed.end(), OnScreen::on);
    }

    for (std::size_t i = 0; i < subjects.size(); ++i) {
        AccuracyOutcome& outcome = outcomes.aois[i];
        const AccuracySubject& subject = subjects[i];
        if (std::min(subject.width_deg, subject.height_deg) < 2 * accuracy_deg)
            add_note(outcome.check, "narrower than 2× accuracy");
        if (!found.empty() && found[i].nearest) {
            outcome.gap_deg = found[i].degrees;
            if (outcome.gap_deg < accuracy_deg)
                add_note(outcome.check,
                         "within accuracy of " + std::string(subjects[*found[i].nearest].name));
        }
        if (placed[i] == OnScreen::off) add_note(outcome.check, "off the screen");
        if (placed[i] == OnScreen::partly_off) add_note(outcome.check, "partly off the screen");
        if (!outcome.check.empty()) ++outcomes.flagged;
    }
    return outcomes;
}

double accuracy_margin_mm(double accuracy_deg, double distance_mm) {
    return 2 * distance_mm * std::tan(accuracy_deg / kDegreesPerRadian / 2);
}

std::vector<MarginRings> accuracy_margins(std::span<const std::vector<Vertex>> polygons,
                                          const ScreenMapping& mapping, double margin_mm) {
    GeosContext& context = geos_support::geos();
    const geos_support::BudgetScope budget;
    std::vector<MarginRings> out(polygons.size());
    std::vector<Vertex> mm;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        geos_support::spend_budget();
        Shape shape = shape_in_mm(context, polygons[i], mapping, mm);
        if (shape.geometry == nullptr) continue;
        // A ring that crosses itself grows from the region it encloses.
        if (checked_value<char>(context, GEOSisValid_r(context.handle, shape.geometry.get()), 2,
                                "validity test") == 0)
            shape.geometry = checked(
                context, GEOSMakeValidWithParams_r(context.handle, shape.geometry.get(), context.make_valid),
                "make-valid");
        const Geometry grown = checked(
            context, GEOSBuffer_r(context.handle, shape.geometry.get(), margin_mm, kMarginQuadrantSegments),
            "buffer");
        const Geometry band = checked(
            context, GEOSDifference_r(context.handle, grown.get(), shape.geometry.get()), "difference");
        const int parts =
            checked_value(context, GEOSGetNumGeometries_r(context.handle, band.get()), -1, "part count");
        for (int p = 0; p < parts; ++p) {
            const GEOSGeometry* part = GEOSGetGeometryN_r(context.handle, band.get(), p);
            if (part == nullptr) context.fail("part");
            if (GEOSGeomTypeId_r(context.handle, part) != GEOS_POLYGON) continue;
            const GEOSGeometry* shell = GEOSGetExteriorRing_r(context.handle, part);
            if (shell == nullptr) context.fail("exterior ring");
            append_ring(context, shell, mapping, out[i]);
            const int holes =
                checked_value(context, GEOSGetNumInteriorRings_r(context.handle, part), -1, "hole count");
            for (int h = 0; h < holes; ++h) {
                const GEOSGeometry* hole = GEOSGetInteriorRingN_r(context.handle, part, h);
                if (hole == nullptr) context.fail("interior ring");
                append_ring(context, hole, mapping, out[i]);
            }
        }
    }
    return out;
}

std::string accuracy_warning(std::int64_t flagged, std::string_view file_name) {
    if (flagged <= 0) return {};
    if (flagged == 1)
        return "1 AOI in " + std::string(file_name) +
               " is smaller or closer than the tracker's accuracy allows";
    return std::to_string(flagged) + " AOIs in " + std::string(file_name) +
           " are smaller or closer than the tracker's accuracy allows";
}

}  // namespace qo
