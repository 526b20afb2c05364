#include "coverage_geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "geos_context.h"

namespace qo {

namespace {

std::atomic<bool> faces_always{false};

using geos_support::checked;
using geos_support::checked_value;
using geos_support::Geometry;
using geos_support::geos;
using geos_support::GeosContext;
using geos_support::GeosTopologyError;
using geos_support::polygon_of;
using geos_support::spend_budget;

double area_of(GeosContext& context, const GEOSGeometry* geometry) {
    double area = 0.0;
    checked_value(context, GEOSArea_r(context.handle, geometry, &area), 0, "area");
    return area;
}

struct Box {
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

Box extent_of(GeosContext& context, const GEOSGeometry* geometry) {
    Box box;
    checked_value(
        context,
        GEOSGeom_getExtent_r(context.handle, geometry, &box.x_min, &box.y_min, &box.x_max, &box.y_max), 0,
        "extent");
    return box;
}

// Where a shape's bounding box lies against the stimulus rectangle.
enum class Placement { inside, outside, across };

struct Stimulus {
    bool has_area;  // both sides positive
    Box box;
    Geometry rectangle;  // made when first needed, and only when has_area
};

const GEOSGeometry* rectangle_of(GeosContext& context, Stimulus& stimulus) {
    if (stimulus.rectangle == nullptr) {
        stimulus.rectangle =
            checked(context,
                    GEOSGeom_createRectangle_r(context.handle, stimulus.box.x_min, stimulus.box.y_min,
                                               stimulus.box.x_max, stimulus.box.y_max),
                    "rectangle");
    }
    return stimulus.rectangle.get();
}

Placement placement(const Stimulus& stimulus, const Box& box) {
    if (!stimulus.has_area) return Placement::outside;
    const Box& r = stimulus.box;
    if (box.x_min >= r.x_min && box.y_min >= r.y_min && box.x_max <= r.x_max && box.y_max <= r.y_max)
        return Placement::inside;
    // Touching the rectangle from outside shares no area with it.
    if (box.x_max <= r.x_min || box.x_min >= r.x_max || box.y_max <= r.y_min || box.y_min >= r.y_max)
        return Placement::outside;
    return Placement::across;
}

// --- Telling simple rings from crossing ones without GEOS ---
// Most AOIs are drawn as simple polygons, and a few orientation tests on their
// edges show it at a small fraction of the cost of GEOS's validity test. A test
// whose sign the rounding could have flipped answers "unsure", and GEOS decides.

enum class RingShape { simple, crossing, unsure };

// The sign of the turn a -> b -> c: +1 left, -1 right, 0 when rounding could
// decide it (collinear, nearly so, overflow, underflow), with Shewchuk's error
// bound for the double-precision determinant.
int turn(const Vertex& a, const Vertex& b, const Vertex& c) {
    const double left = (a.x - c.x) * (b.y - c.y);
    const double right = (a.y - c.y) * (b.x - c.x);
    const double det = left - right;
    const double magnitude = std::fabs(left) + std::fabs(right);
    constexpr double kEpsilon = 0x1p-53;
    constexpr double kBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
    // Below this the products may have lost bits to underflow and the bound no longer holds.
    if (!(magnitude > 0x1p-900) || !(magnitude < 0x1p900)) return 0;
    if (det > kBound * magnitude) return 1;
    if (-det > kBound * magnitude) return -1;
    return 0;
}

// Whether segments pq and rs, which share no endpoint in the ring, are apart, cross, or may touch.
RingShape segments_meet(const Vertex& p, const Vertex& q, const Vertex& r, const Vertex& s) {
    if (std::max(p.x, q.x) < std::min(r.x, s.x) || std::max(r.x, s.x) < std::min(p.x, q.x) ||
        std::max(p.y, q.y) < std::min(r.y, s.y) || std::max(r.y, s.y) < std::min(p.y, q.y))
        return RingShape::simple;
    const int r_side = turn(p, q, r), s_side = turn(p, q, s);
    if (r_side != 0 && r_side == s_side) return RingShape::simple;
    const int p_side = turn(r, s, p), q_side = turn(r, s, q);
    if (p_side != 0 && p_side == q_side) return RingShape::simple;
    if (r_side * s_side == -1 && p_side * q_side == -1) return RingShape::crossing;
    return RingShape::unsure;
}

// Larger rings go straight to GEOS: the pairwise test grows with the square of the edges.
constexpr std::size_t kMaxTestedRing = 64;

// Simple when every two edges meet at most in the vertex they share; crossing
// when two edges certainly cross. Repeated vertices in a row count once.
RingShape ring_shape(std::span<const Vertex> vertices) {
    if (vertices.size() > kMaxTestedRing) return RingShape::unsure;
    thread_local std::vector<Vertex> ring;
    ring.clear();
    for (const Vertex& v : vertices)
        if (ring.empty() || v.x != ring.back().x || v.y != ring.back().y) ring.push_back(v);
    while (ring.size() > 1 && ring.back().x == ring.front().x && ring.back().y == ring.front().y)
        ring.pop_back();
    const std::size_t n = ring.size();
    if (n < 3) return RingShape::unsure;
    const auto at = [n](std::size_t i) -> const Vertex& { return ring[i % n]; };
    // Edges side by side meet only in their shared vertex unless they fold onto each other.
    for (std::size_t i = 0; i < n; ++i)
        if (turn(at(i), at(i + 1), at(i + 2)) == 0) return RingShape::unsure;
    RingShape shape = RingShape::simple;
    for (std::size_t i = 0; i < n; ++i) {
        // Edge i against every later edge but its neighbours; the last edge neighbours edge 0.
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            const RingShape pair = segments_meet(at(i), at(i + 1), at(j), at(j + 1));
            if (pair == RingShape::crossing) return RingShape::crossing;
            if (pair == RingShape::unsure) shape = RingShape::unsure;
        }
    }
    return shape;
}

// Area of the closed ring, as GEOS computes a polygon's (x relative to the first
// vertex, absolute value): a simple ring without GEOS gets the very same figure.
double ring_area(std::span<const Vertex> vertices) {
    const std::size_t n = vertices.size() + 1;  // closed: the first vertex again at the end
    const auto at = [&vertices](std::size_t i) -> const Vertex& { return vertices[i % vertices.size()]; };
    const double x0 = at(0).x;
    double sum = 0.0;
    for (std::size_t i = 1; i < n - 1; ++i) sum += (at(i).x - x0) * (at(i - 1).y - at(i + 1).y);
    return std::fabs(sum / 2.0);
}

Box extent_of(std::span<const Vertex> vertices) {
    Box box{vertices.front().x, vertices.front().y, vertices.front().x, vertices.front().y};
    for (const Vertex& v : vertices) {
        box.x_min = std::min(box.x_min, v.x);
        box.y_min = std::min(box.y_min, v.y);
        box.x_max = std::max(box.x_max, v.x);
        box.y_max = std::max(box.y_max, v.y);
    }
    return box;
}

// GEOS's overlays on plain doubles can go wrong without an error where edges
// nearly coincide, as they do between the rounded crossings make-valid computes
// and the edges they came from: a union gains area no region has, or a 1-ulp
// spike stays behind. On a grid, snap-rounding makes those overlays robust (at
// about half the speed, so shapes with only the file's own vertices keep the
// plain overlay). The grid is 2^40 times finer than the shapes or, when it is
// smaller, the stimulus, so no vertex near the image moves by more than 2^-41
// of its size; integers and coarser binary fractions stay where they are. Far
// from a small image, the grid is finer than the coordinates' own rounding.
double grid_for(const Box& shapes, const Stimulus& stimulus) {
    double size = std::max(
        {std::fabs(shapes.x_min), std::fabs(shapes.y_min), std::fabs(shapes.x_max), std::fabs(shapes.y_max)});
    if (stimulus.has_area) size = std::min({size, std::max(stimulus.box.x_max, stimulus.box.y_max)});
    if (!std::isfinite(size)) return 0.0;  // no grid: GEOS's plain overlay
    int exponent = 0;
    std::frexp(size, &exponent);  // size < 2^exponent
    // The grid's scale (its inverse) must stay finite.
    return std::ldexp(1.0, std::max(exponent - 40, -1000));
}

struct Region {
    Geometry geometry;               // null when empty, or not made yet for a simple ring
    std::span<const Vertex> simple;  // the ring, when it is known to be simple
    bool made_valid = false;         // has crossings make-valid computed: overlays go on the grid
    Box box;
    double area = 0.0;
    double area_inside = 0.0;
};

// The region's GEOS geometry, made from the ring when it was not needed before.
const GEOSGeometry* geometry_of(GeosContext& context, Region& region) {
    if (region.geometry == nullptr) region.geometry = polygon_of(context, region.simple);
    return region.geometry.get();
}

// The part of `shape` (within `box`) inside the rectangle; on the grid when
// the shape has crossings make-valid computed.
Geometry part_inside(GeosContext& context, Stimulus& stimulus, const GEOSGeometry* shape, const Box& box,
                     bool on_grid) {
    const GEOSGeometry* rectangle = rectangle_of(context, stimulus);
    return checked(context,
                   on_grid ? GEOSIntersectionPrec_r(context.handle, shape, rectangle, grid_for(box, stimulus))
                           : GEOSIntersection_r(context.handle, shape, rectangle),
                   "intersection");
}

// The part of the region inside the rectangle, and the note that says where it
// lies; GEOS may fail on the way, leaving both untouched.
void place(GeosContext& context, Stimulus& stimulus, Region& region, unsigned& notes) {
    switch (placement(stimulus, region.box)) {
        case Placement::inside:
            region.area_inside = region.area;
            break;
        case Placement::outside:
            notes |= kOutsideImage;
            break;
        case Placement::across: {
            const Geometry inside =
                part_inside(context, stimulus, geometry_of(context, region), region.box, region.made_valid);
            region.area_inside = area_of(context, inside.get());
            notes |= region.area_inside > 0.0 ? kPartlyOutside : kOutsideImage;
            break;
        }
    }
}

// The region as `pieces` (within `box`) united on the grid, with its area and
// box; no geometry when no piece is wider than the grid.
void unite_into(GeosContext& context, Stimulus& stimulus, const GEOSGeometry* pieces, const Box& box,
                const char* what, Region& region) {
    region.geometry =
        checked(context, GEOSUnaryUnionPrec_r(context.handle, pieces, grid_for(box, stimulus)), what);
    if (checked_value<char>(context, GEOSisEmpty_r(context.handle, region.geometry.get()), 2,
                            "emptiness test") == 1) {
        region.geometry.reset();
        return;
    }
    region.area = area_of(context, region.geometry.get());
    region.box = extent_of(context, region.geometry.get());
}

// The region of a crossing ring by make-valid; `polygon` is the ring's polygon
// when it was made already. Empty (no geometry) when the ring encloses nothing.
Region made_valid_region(GeosContext& context, Stimulus& stimulus, std::span<const Vertex> vertices,
                         Geometry polygon) {
    Region region;
    if (polygon == nullptr) polygon = polygon_of(context, vertices);
    region.geometry = checked(
        context, GEOSMakeValidWithParams_r(context.handle, polygon.get(), context.make_valid), "make-valid");
    if (checked_value<char>(context, GEOSisEmpty_r(context.handle, region.geometry.get()), 2,
                            "emptiness test") == 1) {
        region.geometry.reset();  // a ring that encloses nothing: collinear, retraced
        return region;
    }
    // Make-valid fills the parts the ring winds round one way and those it
    // winds round the other way apart and only collects them. Where a ring
    // goes round again in part, a piece of one kind can fill a hole of the
    // other: the collection is then no valid geometry, and intersecting it
    // with the rectangle loses its area. Uniting the pieces on the grid
    // dissolves the edges they share and the spikes rounding left.
    region.made_valid = true;
    if (checked_value(context, GEOSGetNumGeometries_r(context.handle, region.geometry.get()), -1,
                      "piece count") > 1) {
        const Geometry pieces = std::move(region.geometry);
        unite_into(context, stimulus, pieces.get(), extent_of(context, pieces.get()), "union of the pieces",
                   region);
        return region;
    }
    region.area = area_of(context, region.geometry.get());
    region.box = extent_of(context, region.geometry.get());
    return region;
}

// How often the ring winds round (x, y), a point on none of its edges, with
// GEOS's exact orientation test.
int winding_number(GeosContext& context, std::span<const Vertex> ring, double x, double y) {
    const auto side = [&context, x, y](const Vertex& a, const Vertex& b) {
        return checked_value(context, GEOSOrientationIndex_r(context.handle, a.x, a.y, b.x, b.y, x, y), 2,
                             "orientation test");
    };
    int winding = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vertex& a = ring[i];
        const Vertex& b = ring[(i + 1) % ring.size()];
        if (a.y <= y) {
            if (b.y > y && side(a, b) > 0) ++winding;
        } else if (b.y <= y && side(a, b) < 0) {
            --winding;
        }
    }
    return winding;
}

// The region of a crossing ring from its noded linework: GEOS cuts the plane
// along the ring into faces, and the faces the ring winds round (the
// non-zero rule, which make-valid follows too) are united. Slower than
// make-valid, for the rare rings on which it or an overlay after it fails.
Region faces_region(GeosContext& context, Stimulus& stimulus, std::span<const Vertex> vertices) {
    Region region;
    region.made_valid = true;
    const Box ring_box = extent_of(vertices);
    thread_local std::vector<double> coordinates;
    coordinates.clear();
    for (const Vertex& v : vertices) coordinates.insert(coordinates.end(), {v.x, v.y});
    coordinates.insert(coordinates.end(), {vertices.front().x, vertices.front().y});
    GEOSCoordSequence* sequence = GEOSCoordSeq_copyFromBuffer_r(
        context.handle, coordinates.data(), static_cast<unsigned int>(vertices.size() + 1), 0, 0);
    if (sequence == nullptr) context.fail("coordinate sequence");
    const Geometry line = checked(context, GEOSGeom_createLineString_r(context.handle, sequence), "line");
    const Geometry noded = checked(context, GEOSNode_r(context.handle, line.get()), "noding");
    const GEOSGeometry* linework = noded.get();
    const Geometry faces = checked(context, GEOSPolygonize_r(context.handle, &linework, 1), "polygonizing");
    const int count =
        checked_value(context, GEOSGetNumGeometries_r(context.handle, faces.get()), -1, "face count");
    std::vector<Geometry> kept;
    for (int i = 0; i < count; ++i) {
        spend_budget();
        const GEOSGeometry* face = GEOSGetGeometryN_r(context.handle, faces.get(), i);
        if (face == nullptr) context.fail("face");
        const Geometry point =
            checked(context, GEOSPointOnSurface_r(context.handle, face), "point in a face");
        double x = 0.0, y = 0.0;
        checked_value(context, GEOSGeomGetX_r(context.handle, point.get(), &x), 0, "point");
        checked_value(context, GEOSGeomGetY_r(context.handle, point.get(), &y), 0, "point");
        if (winding_number(context, vertices, x, y) != 0)
            kept.push_back(checked(context, GEOSGeom_clone_r(context.handle, face), "copy"));
    }
    if (kept.empty()) return region;  // a ring that encloses nothing
    std::vector<GEOSGeometry*> members;
    for (Geometry& face : kept) members.push_back(face.release());  // the collection takes them
    const Geometry collection =
        checked(context,
                GEOSGeom_createCollection_r(context.handle, GEOS_GEOMETRYCOLLECTION, members.data(),
                                            static_cast<unsigned int>(members.size())),
                "collection");
    unite_into(context, stimulus, collection.get(), ring_box, "union of the faces", region);
    return region;
}

Region region_of(GeosContext& context, Stimulus& stimulus, std::span<const Vertex> vertices,
                 unsigned& notes) {
    Region region;
    if (!has_three_distinct_vertices(vertices)) {
        notes |= kTooFewVertices;
        return region;
    }
    const RingShape shape = ring_shape(vertices);
    bool valid = shape == RingShape::simple;
    Geometry polygon;
    if (shape == RingShape::unsure) {
        polygon = polygon_of(context, vertices);
        valid = checked_value<char>(context, GEOSisValid_r(context.handle, polygon.get()), 2,
                                    "validity test") == 1;
    }
    if (valid) {
        if (polygon == nullptr) {
            region.simple = vertices;
            region.area = ring_area(vertices);
            region.box = extent_of(vertices);
        } else {
            region.geometry = std::move(polygon);
            region.area = area_of(context, region.geometry.get());
            region.box = extent_of(context, region.geometry.get());
        }
        place(context, stimulus, region, notes);
        return region;
    }
    notes |= kSelfIntersecting;
    unsigned placed = 0;
    if (!faces_always.load(std::memory_order_relaxed)) {
        try {
            region = made_valid_region(context, stimulus, vertices, std::move(polygon));
            if (region.geometry != nullptr) place(context, stimulus, region, placed);
            notes |= placed;
            return region;
        } catch (const GeosTopologyError&) {
            // GEOS's overlays fail on about one in thousands of rings that
            // retrace and touch themselves on a small grid: the faces still work.
        }
    }
    region = faces_region(context, stimulus, vertices);
    if (region.geometry != nullptr) place(context, stimulus, region, placed);
    notes |= placed;
    return region;
}

bool interiors_may_meet(const Box& a, const Box& b) {
    return a.x_min < b.x_max && b.x_min < a.x_max && a.y_min < b.y_max && b.y_min < a.y_max;
}

// Groups regions whose bounding boxes overlap, directly or through others.
// Regions in different groups share no area, so each group is united alone
// and a region without neighbours needs no union at all.
std::vector<std::vector<std::size_t>> overlapping_groups(const std::vector<Region>& regions,
                                                         const std::vector<std::size_t>& present) {
    std::vector<std::size_t> parent(regions.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto root = [&parent](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<std::size_t> by_left = present;
    std::sort(by_left.begin(), by_left.end(), [&regions](std::size_t a, std::size_t b) {
        return regions[a].box.x_min < regions[b].box.x_min;
    });
    // Sweep from left to right, keeping the boxes that still reach past the sweep line.
    std::vector<std::size_t> open;
    for (const std::size_t i : by_left) {
        const Box& box = regions[i].box;
        std::erase_if(open, [&](std::size_t j) { return regions[j].box.x_max <= box.x_min; });
        for (const std::size_t j : open)
            if (interiors_may_meet(box, regions[j].box)) parent[root(i)] = root(j);
        open.push_back(i);
    }
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of(regions.size(), std::numeric_limits<std::size_t>::max());
    for (const std::size_t i : present) {
        std::size_t& slot = group_of[root(i)];
        if (slot == std::numeric_limits<std::size_t>::max()) {
            slot = groups.size();
            groups.emplace_back();
        }
        groups[slot].push_back(i);
    }
    return groups;
}

Box joined(const Box& a, const Box& b) {
    return {std::min(a.x_min, b.x_min), std::min(a.y_min, b.y_min), std::max(a.x_max, b.x_max),
            std::max(a.y_max, b.y_max)};
}

// Adds one group's union, inside and outside the rectangle, to `areas`. The
// union takes the regions' geometries unless they are to be kept for more.
void add_group_union(GeosContext& context, Stimulus& stimulus, std::vector<Region>& regions,
                     const std::vector<std::size_t>& group, CoverageAreas& areas, bool keep_regions = false) {
    Geometry united;
    const GEOSGeometry* shape = nullptr;
    double area = 0.0;
    double inside = 0.0;
    Box box = regions[group.front()].box;
    bool on_grid = regions[group.front()].made_valid;
    if (group.size() == 1) {
        const Region& only = regions[group.front()];
        shape = only.geometry.get();
        area = only.area;
        inside = only.area_inside;
    } else {
        std::vector<GEOSGeometry*> members;
        members.reserve(group.size());
        // Every member's polygon first: one that cannot be made must not strand those already taken.
        for (const std::size_t i : group) geometry_of(context, regions[i]);
        for (const std::size_t i : group) {
            box = joined(box, regions[i].box);
            on_grid = on_grid || regions[i].made_valid;
            // The collection takes them.
            members.push_back(
                keep_regions
                    ? checked(context, GEOSGeom_clone_r(context.handle, regions[i].geometry.get()), "copy")
                          .release()
                    : regions[i].geometry.release());
        }
        const Geometry collection =
            checked(context,
                    GEOSGeom_createCollection_r(context.handle, GEOS_GEOMETRYCOLLECTION, members.data(),
                                                static_cast<unsigned int>(members.size())),
                    "collection");
        united =
            checked(context,
                    on_grid ? GEOSUnaryUnionPrec_r(context.handle, collection.get(), grid_for(box, stimulus))
                            : GEOSUnaryUnion_r(context.handle, collection.get()),
                    "union");
        shape = united.get();
        area = area_of(context, shape);
    }
    switch (placement(stimulus, box)) {
        case Placement::inside:
            areas.union_inside += area;
            return;
        case Placement::outside:
            areas.union_outside += area;
            return;
        case Placement::across:
            break;
    }
    if (group.size() > 1) {
        const Geometry clipped = part_inside(context, stimulus, shape, box, on_grid);
        inside = area_of(context, clipped.get());
    }
    // A box across the edge has a vertex beyond it, so some area lies outside;
    // the subtraction only has to stay clear of a rounding below zero.
    areas.union_inside += inside;
    areas.union_outside += std::max(area - inside, 0.0);
}

}  // namespace

struct MadeRegions::Impl {
    std::vector<Region> regions;
    bool complete = false;
};

MadeRegions::MadeRegions() : impl_(std::make_unique<Impl>()) {}
MadeRegions::~MadeRegions() = default;

std::string geometry_notes_text(unsigned notes) {
    static constexpr std::pair<GeometryNote, const char*> kTexts[] = {
        {kSelfIntersecting, "self-intersecting"},
        {kTooFewVertices, "fewer than 3 distinct vertices"},
        {kPartlyOutside, "partly outside the image"},
        {kOutsideImage, "outside the image"},
        {kDuplicateName, "duplicate name"},
        {kGeometryError, "geometry error"},
        {kBeyondExactRange, "coordinates beyond the exact range"},
    };
    std::string text;
    for (const auto& [flag, words] : kTexts) {
        if ((notes & flag) == 0) continue;
        if (!text.empty()) text += "; ";
        text += words;
    }
    return text;
}

bool has_three_distinct_vertices(std::span<const Vertex> vertices) {
    const auto same = [](const Vertex& a, const Vertex& b) { return a.x == b.x && a.y == b.y; };
    const auto second = std::find_if(vertices.begin(), vertices.end(),
                                     [&](const Vertex& v) { return !same(v, vertices.front()); });
    if (second == vertices.end()) return false;
    return std::any_of(second + 1, vertices.end(),
                       [&](const Vertex& v) { return !same(v, vertices.front()) && !same(v, *second); });
}

bool within_exact_range(std::span<const Vertex> vertices) {
    return std::all_of(vertices.begin(), vertices.end(), [](const Vertex& v) {
        return std::fabs(v.x) <= kExactRangePx && std::fabs(v.y) <= kExactRangePx;
    });
}

namespace {

// The grid is fine enough when the image (with an area, else it sets no grid)
// or the polygons stay within the range.
void require_exact_range(std::span<const std::vector<Vertex>> polygons, double width, double height) {
    if (width > 0.0 && height > 0.0 && width <= kExactRangePx && height <= kExactRangePx) return;
    for (const auto& polygon : polygons) {
        if (!within_exact_range(polygon))
            throw BeyondExactRange("coordinates beyond the exact range: the image and an AOI reach past " +
                                   std::to_string(static_cast<std::int64_t>(kExactRangePx)) + " px");
    }
}

}  // namespace

CoverageAreas coverage_areas(std::span<const std::vector<Vertex>> polygons, double width, double height,
                             MadeRegions* keep) {
    require_exact_range(polygons, width, height);
    GeosContext& context = geos();
    const geos_support::BudgetScope budget;
    Stimulus stimulus{width > 0.0 && height > 0.0, Box{0.0, 0.0, width, height}, nullptr};

    CoverageAreas areas;
    areas.regions.resize(polygons.size());
    std::vector<Region> regions;
    regions.reserve(polygons.size());
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        spend_budget();
        RegionAreas& figures = areas.regions[i];
        regions.push_back(region_of(context, stimulus, polygons[i], figures.notes));
        figures.area = regions.back().area;
        figures.area_inside = regions.back().area_inside;
        areas.regions_inside += figures.area_inside;
        if (regions.back().geometry != nullptr || !regions.back().simple.empty()) present.push_back(i);
    }
    for (const auto& group : overlapping_groups(regions, present)) {
        spend_budget();
        add_group_union(context, stimulus, regions, group, areas, keep != nullptr);
    }
    if (keep != nullptr) keep->impl() = {std::move(regions), true};
    return areas;
}

std::vector<SubsetAreas> subset_areas(std::span<const std::vector<Vertex>> polygons,
                                      std::span<const std::vector<std::uint32_t>> subsets, double width,
                                      double height, MadeRegions* made) {
    require_exact_range(polygons, width, height);
    GeosContext& context = geos();
    const geos_support::BudgetScope budget;
    Stimulus stimulus{width > 0.0 && height > 0.0, Box{0.0, 0.0, width, height}, nullptr};

    std::vector<Region> own;
    const bool reuse =
        made != nullptr && made->impl().complete && made->impl().regions.size() == polygons.size();
    std::vector<Region>& regions = reuse ? made->impl().regions : own;
    if (!reuse) {
        // Only the regions some subset needs, each made once.
        std::vector<char> needed(polygons.size(), 0);
        for (const auto& subset : subsets)
            for (const std::uint32_t i : subset) needed[i] = 1;
        own.resize(polygons.size());
        for (std::size_t i = 0; i < polygons.size(); ++i) {
            if (!needed[i]) continue;
            spend_budget();
            unsigned notes = 0;
            own[i] = region_of(context, stimulus, polygons[i], notes);
        }
    }
    std::vector<char> present(polygons.size(), 0);
    for (std::size_t i = 0; i < polygons.size(); ++i)
        present[i] = regions[i].geometry != nullptr || !regions[i].simple.empty();

    std::vector<SubsetAreas> out(subsets.size());
    std::vector<std::size_t> members;
    for (std::size_t s = 0; s < subsets.size(); ++s) {
        members.clear();
        for (const std::uint32_t i : subsets[s]) {
            out[s].regions_inside += regions[i].area_inside;
            if (present[i]) members.push_back(i);
        }
        CoverageAreas areas;
        for (const auto& group : overlapping_groups(regions, members)) {
            spend_budget();
            add_group_union(context, stimulus, regions, group, areas, true);
        }
        out[s].union_inside = areas.union_inside;
    }
    return out;
}

void use_faces_for_crossing_rings(bool always) { faces_always.store(always); }

}  // namespace qo
