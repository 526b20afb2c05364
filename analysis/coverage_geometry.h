#pragma once
// Overlap-aware coverage: the region each AOI polygon encloses, the union of all
// regions against the stimulus rectangle, and notes on each polygon's geometry.
// GEOS does the geometry (make-valid, union, intersection, difference, areas);
// each thread uses its own GEOS context, so workers never share one.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "aoi_analysis.h"

namespace qo {

// A GEOS call that failed; what() names the operation and GEOS's own message.
class GeometryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The geometry is computed on a grid of 2^-40 of the size of the image or of
// the AOIs, whichever is smaller, so that GEOS's overlays are robust. Up to
// this size the grid is at most 2^-10 px and the figures are exact to 1e-9 of
// the image's area; where some AOI reaches past it and so does the image (or
// the image has no area), thin regions could snap away on a coarser grid, so
// no figure is given.
inline constexpr double kExactRangePx = 0x1p30;

// Coverage asked of AOIs past kExactRangePx with an image past it or without area.
class BeyondExactRange : public GeometryError {
public:
    using GeometryError::GeometryError;
};

// True when every coordinate of `vertices` lies within ±kExactRangePx.
bool within_exact_range(std::span<const Vertex> vertices);

// Notes on one AOI's geometry, as flags; written in this order.
enum GeometryNote : unsigned {
    kSelfIntersecting = 1u << 0,
    kTooFewVertices = 1u << 1,
    kPartlyOutside = 1u << 2,
    kOutsideImage = 1u << 3,
    kDuplicateName = 1u << 4,
    kGeometryError = 1u << 5,     // the file's geometry failed: no region was computed
    kBeyondExactRange = 1u << 6,  // no region: this AOI reaches past kExactRangePx, the image too
};

// The notes as the "Geometry" column shows them, joined by "; "; empty for none.
std::string geometry_notes_text(unsigned notes);

// False for fewer than three distinct vertices, whose region is empty.
bool has_three_distinct_vertices(std::span<const Vertex> vertices);

struct RegionAreas {
    double area = 0.0;         // the region the polygon encloses, every piece once
    double area_inside = 0.0;  // its part within the stimulus rectangle
    unsigned notes = 0;        // any GeometryNote but kDuplicateName and kGeometryError
};

struct CoverageAreas {
    std::vector<RegionAreas> regions;  // one per polygon, in the same order
    double union_inside = 0.0;         // the union of all regions, within the rectangle
    double union_outside = 0.0;        // the union's part beyond the rectangle
    double regions_inside = 0.0;       // the sum of every region's area_inside
};

// The regions a coverage_areas call made, kept for a subset_areas call on the
// same polygons and rectangle, on the same thread, which then makes none of its
// own. Empty until a coverage_areas call completes with it.
class MadeRegions {
public:
    MadeRegions();
    ~MadeRegions();
    MadeRegions(const MadeRegions&) = delete;
    MadeRegions& operator=(const MadeRegions&) = delete;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The regions of `polygons` and their union, against the rectangle
// 0 <= x <= width, 0 <= y <= height; a side that is not positive leaves no
// rectangle, so every region lies outside. A simple polygon is its own region;
// a self-intersecting one is made valid, each enclosed piece counting once
// (the non-zero winding rule); where GEOS fails on that, the same region is
// made from the faces of the ring's noded linework.
// Throws GeometryError when a GEOS call fails, or when the work takes more than
// the geometry budget of CPU time (rings with huge numbers of crossings), and
// BeyondExactRange when some polygon reaches past kExactRangePx and the image
// does too or has no area.
// With `keep`, the regions stay there for subset_areas.
CoverageAreas coverage_areas(std::span<const std::vector<Vertex>> polygons, double width, double height,
                             MadeRegions* keep = nullptr);

struct SubsetAreas {
    double union_inside = 0.0;    // the union of the subset's regions, within the rectangle
    double regions_inside = 0.0;  // the sum of the subset's regions' area_inside
};

// coverage_areas' union for each subset of `polygons` (indices into it, each at
// most once per subset). Each polygon's region is made once, however many
// subsets hold it, and the whole call shares one geometry budget. Throws
// GeometryError as coverage_areas does. The regions in `made`, when it holds
// them, are used instead of new ones.
std::vector<SubsetAreas> subset_areas(std::span<const std::vector<Vertex>> polygons,
                                      std::span<const std::vector<std::uint32_t>> subsets, double width,
                                      double height, MadeRegions* made = nullptr);

// CPU seconds one coverage_areas or subset_areas call may take before it gives up.
inline constexpr double kGeometryBudgetSeconds = 3.0;
// Test seam: another budget (0 for none).
void set_geometry_budget(double seconds);

// Test seam: every self-intersecting ring's region is made from its noded
// linework, the way taken when make-valid or an overlay after it fails.
void use_faces_for_crossing_rings(bool always);

// Test seam: the n-th checked GEOS call from now on (1 = the next, on any
// thread) fails as if GEOS had reported an error; 0 turns it off.
void inject_geometry_failure(int call);

}  // namespace qo
