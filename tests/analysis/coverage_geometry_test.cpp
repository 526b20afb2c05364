#include "coverage_geometry.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_data.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qo {
namespace {

using Polygon = std::vector<Vertex>;

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// A rectilinear spiral, band width 2, drawn as one simple polygon: 272 px.
const Polygon kSpiral = {{72, 72}, {100, 72}, {100, 100}, {76, 100}, {76, 78}, {94, 78}, {94, 94}, {82, 94},
                         {82, 92}, {92, 92},  {92, 80},   {78, 80},  {78, 98}, {98, 98}, {98, 74}, {72, 74}};

// One polygon on a 100 x 100 stimulus: its region, the part inside, its notes.
TEST(CoverageGeometry, RegionOfEachShape) {
    const struct {
        const char* label;
        Polygon polygon;
        double area;
        double inside;
        unsigned notes;
    } cases[] = {
        {"square", rect(10, 10, 20, 20), 100, 100, 0},
        {"square, other winding", {{10, 10}, {10, 20}, {20, 20}, {20, 10}}, 100, 100, 0},
        {"bow-tie: both lobes count", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 2, 2, kSelfIntersecting},
        {"ring wound twice",
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}},
         100,
         100,
         kSelfIntersecting},
        {"inner loop the other way round is a hole",
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}},
         64,
         64,
         kSelfIntersecting},
        {"inner loop the same way round is enclosed",
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}},
         100,
         100,
         kSelfIntersecting},
        {"spike retracing an edge",
         {{0, 0}, {10, 0}, {10, 10}, {15, 10}, {10, 10}, {0, 10}},
         100,
         100,
         kSelfIntersecting},
        {"collinear", {{0, 0}, {5, 0}, {10, 0}}, 0, 0, kSelfIntersecting},
        {"repeated and collinear vertices",
         {{60, 80}, {65, 80}, {70, 80}, {70, 80}, {70, 90}, {60, 90}},
         100,
         100,
         0},
        {"closed explicitly", {{0, 0}, {4, 0}, {4, 4}, {0, 0}}, 8, 8, 0},
        {"spiral", kSpiral, 272, 272, 0},
        {"two lobes touching in one vertex",
         {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}},
         50,
         50,
         kSelfIntersecting},
        {"a vertex on another edge", {{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}}, 50, 50, kSelfIntersecting},
        {"touching the edge from inside", rect(90, 40, 100, 60), 200, 200, 0},
        {"touching the edge from outside", rect(100, 40, 110, 60), 200, 0, kOutsideImage},
        {"across the edge", rect(-10, 80, 10, 90), 200, 100, kPartlyOutside},
        {"far outside", rect(110, 10, 120, 20), 100, 0, kOutsideImage},
        {"box across the corner, triangle beyond it",
         {{90, 110}, {110, 90}, {110, 110}},
         200,
         0,
         kOutsideImage},
        {"bow-tie with one lobe outside",
         {{-2, 0}, {2, 4}, {2, 0}, {-2, 4}},
         8,
         4,
         kSelfIntersecting | kPartlyOutside},
        {"two distinct vertices", {{0, 0}, {5, 5}, {0, 0}, {5, 5}}, 0, 0, kTooFewVertices},
        {"one vertex", {{3, 3}}, 0, 0, kTooFewVertices},
        {"no vertex", {}, 0, 0, kTooFewVertices},
    };
    for (const auto& c : cases) {
        const std::vector<Polygon> polygons{c.polygon};
        const CoverageAreas areas = coverage_areas(polygons, 100, 100);
        ASSERT_EQ(areas.regions.size(), 1u) << c.label;
        EXPECT_DOUBLE_EQ(areas.regions[0].area, c.area) << c.label;
        EXPECT_DOUBLE_EQ(areas.regions[0].area_inside, c.inside) << c.label;
        EXPECT_EQ(geometry_notes_text(areas.regions[0].notes), geometry_notes_text(c.notes)) << c.label;
        EXPECT_DOUBLE_EQ(areas.regions_inside, c.inside) << c.label;
        EXPECT_DOUBLE_EQ(areas.union_inside, c.inside) << c.label;
        EXPECT_DOUBLE_EQ(areas.union_outside, c.area - c.inside) << c.label;
    }
}

// Most rings are told simple or crossing without GEOS; on rings full of touching
// and collinear edges (small integer grids), that must agree with GEOS's own test.
TEST(CoverageGeometry, SelfIntersectionAgreesWithGeos) {
    GEOSContextHandle_t geos = GEOS_init_r();
    std::mt19937_64 random(11);
    int crossing = 0;
    for (int c = 0; c < 4000; ++c) {
        const int n = 3 + static_cast<int>(random() % 8);
        const double grid = c % 2 == 0 ? 4.0 : 1e6;  // touching everywhere, or general position
        Polygon polygon;
        for (int v = 0; v < n; ++v)
            polygon.push_back({static_cast<double>(random() % static_cast<std::uint64_t>(grid)),
                               static_cast<double>(random() % static_cast<std::uint64_t>(grid))});
        if (!has_three_distinct_vertices(polygon)) continue;
        std::vector<double> xy;
        for (const Vertex& v : polygon) xy.insert(xy.end(), {v.x, v.y});
        xy.insert(xy.end(), {polygon[0].x, polygon[0].y});
        GEOSGeometry* shape = GEOSGeom_createPolygon_r(
            geos,
            GEOSGeom_createLinearRing_r(
                geos, GEOSCoordSeq_copyFromBuffer_r(geos, xy.data(), static_cast<unsigned>(n + 1), 0, 0)),
            nullptr, 0);
        const bool valid = GEOSisValid_r(geos, shape) == 1;
        GEOSGeom_destroy_r(geos, shape);
        const std::vector<Polygon> polygons{polygon};
        const CoverageAreas areas = coverage_areas(polygons, grid, grid);
        EXPECT_EQ((areas.regions[0].notes & kSelfIntersecting) != 0, !valid) << "case " << c;
        crossing += valid ? 0 : 1;
    }
    GEOS_finish_r(geos);
    EXPECT_GT(crossing, 1000);
}

// Sets of polygons whose union is worked out on paper, 100 x 100 stimulus.
TEST(CoverageGeometry, UnionOnPaper) {
    const struct {
        const char* label;
        std::vector<Polygon> polygons;
        double regions_inside;
        double union_inside;
        double union_outside;
    } cases[] = {
        {"nothing", {}, 0, 0, 0},
        {"only empty regions", {{{1, 1}, {2, 2}}, {{0, 0}, {5, 0}, {10, 0}}}, 0, 0, 0},
        {"two rectangles overlapping by 400", {rect(10, 10, 50, 50), rect(30, 30, 70, 70)}, 3200, 2800, 0},
        {"a rectangle inside another", {rect(10, 10, 50, 50), rect(15, 15, 25, 25)}, 1700, 1600, 0},
        {"side by side, sharing an edge", {rect(0, 0, 10, 10), rect(10, 0, 20, 10)}, 200, 200, 0},
        {"bow-tie lobe under a square", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}, rect(0, 0, 1, 2)}, 4, 3, 0},
        {"overlapping across the edge", {rect(-10, 0, 10, 10), rect(0, 0, 20, 10)}, 300, 200, 100},
        {"both outside, overlapping", {rect(110, 0, 130, 10), rect(120, 0, 140, 10)}, 0, 0, 300},
        {"far apart boxes, one union each",
         {rect(0, 0, 10, 10), rect(50, 50, 60, 60), rect(90, 0, 95, 5)},
         225,
         225,
         0},
        {"a chain of overlaps", {rect(0, 0, 20, 10), rect(10, 0, 30, 10), rect(20, 0, 40, 10)}, 600, 400, 0},
        {"the shapes fixture",
         {rect(10, 10, 50, 50),
          rect(30, 30, 70, 70),
          rect(15, 15, 25, 25),
          {{80, 0}, {90, 10}, {90, 0}, {80, 10}},
          rect(90, 40, 100, 60),
          rect(110, 10, 120, 20),
          rect(-10, 80, 10, 90),
          rect(40, 40, 45, 45),
          {{0, 0}, {5, 5}, {0, 0}, {5, 5}},
          {{0, 0}, {5, 0}, {10, 0}},
          {{60, 80}, {70, 80}, {70, 80}, {70, 90}, {60, 90}},
          kSpiral},
         4047,
         3522,
         200},
    };
    for (const auto& c : cases) {
        const CoverageAreas areas = coverage_areas(c.polygons, 100, 100);
        EXPECT_EQ(areas.regions.size(), c.polygons.size()) << c.label;
        EXPECT_DOUBLE_EQ(areas.regions_inside, c.regions_inside) << c.label;
        EXPECT_DOUBLE_EQ(areas.union_inside, c.union_inside) << c.label;
        EXPECT_DOUBLE_EQ(areas.union_outside, c.union_outside) << c.label;
    }
}

TEST(CoverageGeometry, StimulusWithoutAreaLeavesEveryRegionOutside) {
    for (const auto& [width, height] : {std::pair{0.0, 100.0}, {100.0, 0.0}, {-5.0, 100.0}}) {
        const std::vector<Polygon> polygons{rect(0, 0, 10, 10), rect(5, 5, 15, 15)};
        const CoverageAreas areas = coverage_areas(polygons, width, height);
        EXPECT_EQ(areas.regions[0].notes, kOutsideImage);
        EXPECT_EQ(areas.regions[0].area, 100);
        EXPECT_EQ(areas.regions_inside, 0);
        EXPECT_EQ(areas.union_inside, 0);
        EXPECT_EQ(areas.union_outside, 175);
    }
}

TEST(CoverageGeometry, NotesTextAndDistinctVertices) {
    EXPECT_EQ(geometry_notes_text(0), "");
    EXPECT_EQ(geometry_notes_text(kDuplicateName | kSelfIntersecting | kPartlyOutside),
              "self-intersecting; partly outside the image; duplicate name");
    EXPECT_EQ(geometry_notes_text(kTooFewVertices | kOutsideImage | kGeometryError),
              "fewer than 3 distinct vertices; outside the image; geometry error");
    EXPECT_FALSE(has_three_distinct_vertices(std::vector<Vertex>{}));
    EXPECT_FALSE(has_three_distinct_vertices(std::vector<Vertex>{{1, 1}, {1, 1}, {2, 2}, {1, 1}, {2, 2}}));
    EXPECT_TRUE(has_three_distinct_vertices(std::vector<Vertex>{{1, 1}, {1, 1}, {2, 2}, {1, 1}, {3, 2}}));
    EXPECT_TRUE(has_three_distinct_vertices(std::vector<Vertex>{{0, 0}, {1, 0}, {2, 0}}));  // collinear
}

// Random AOI sets against Clipper: self-intersecting stars and plain polygons,
// some across the stimulus edge, coordinates up to 1e5. Coordinates are
// multiples of 1/1024 so the oracle's integer scaling is exact.
TEST(CoverageGeometry, AgreesWithAnIndependentComputation) {
    std::mt19937_64 random(20240611);
    const auto snap = [](double v) { return std::round(v * 1024.0) / 1024.0; };
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::vector<Polygon>> inputs;
    std::vector<std::pair<double, double>> sizes;
    for (int c = 0; c < 24; ++c) {
        const double width =
            snap(std::uniform_real_distribution<double>(100.0, c % 3 == 0 ? 1e5 : 2000.0)(random));
        const double height =
            snap(std::uniform_real_distribution<double>(100.0, c % 3 == 0 ? 9e4 : 2000.0)(random));
        std::uniform_real_distribution<double> x_at(-0.1 * width, 1.1 * width);
        std::uniform_real_distribution<double> y_at(-0.1 * height, 1.1 * height);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const int count = 10 + c % 4 * 10;
        std::vector<Polygon> polygons;
        nlohmann::json listed = nlohmann::json::array();
        for (int p = 0; p < count; ++p) {
            const double cx = x_at(random), cy = y_at(random);
            const double radius = (0.02 + 0.3 * unit(random)) * std::min(width, height);
            const int n = 3 + static_cast<int>(unit(random) * 12);
            const bool star = p % 3 == 0;  // vertices in random order: self-intersecting
            Polygon polygon;
            nlohmann::json points = nlohmann::json::array();
            for (int v = 0; v < n; ++v) {
                const double angle = star ? unit(random) * 6.283185307179586 : v * 6.283185307179586 / n;
                const double r = radius * (star ? 1.0 : 0.5 + 0.5 * unit(random));
                const Vertex vertex{snap(cx + r * std::cos(angle)), snap(cy + r * std::sin(angle))};
                polygon.push_back(vertex);
                points.push_back({vertex.x, vertex.y});
            }
            polygons.push_back(polygon);
            listed.push_back(points);
        }
        cases.push_back({{"width", width}, {"height", height}, {"polygons", listed}});
        inputs.push_back(std::move(polygons));
        sizes.emplace_back(width, height);
    }
    const nlohmann::json expected = test::coverage_oracle(cases);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t c = 0; c < inputs.size(); ++c) {
        const auto [width, height] = sizes[c];
        const double tolerance = 1e-9 * width * height;
        const CoverageAreas areas = coverage_areas(inputs[c], width, height);
        const nlohmann::json& want = expected[c];
        for (std::size_t p = 0; p < inputs[c].size(); ++p)
            EXPECT_NEAR(areas.regions[p].area, want["regions"][p].get<double>(), tolerance) << c << "/" << p;
        EXPECT_NEAR(areas.regions_inside, want["regions_inside"].get<double>(), tolerance) << c;
        EXPECT_NEAR(areas.union_inside, want["union_inside"].get<double>(), tolerance) << c;
        EXPECT_NEAR(areas.union_outside, want["union_outside"].get<double>(), tolerance) << c;
        EXPECT_GT(areas.union_inside, 0.0) << c;
    }
}

// Small-grid rings, each on its image, on which GEOS once failed: make-valid
// with "unable to assign hole to a shell", or the intersection with the image
// after it with "side location conflict".
const struct {
    double width, height;
    Polygon ring;
} kRingsGeosFailedOn[] = {
    {4,
     1,
     {{-2, 0},
      {6, 0},
      {4, 0},
      {2, 3},
      {0, -2},
      {6, 0},
      {1, 0},
      {-2, 0},
      {6, 0},
      {4, 0},
      {2, 3},
      {0, -2},
      {6, 0}}},
    {2, 3, {{0, 0}, {4, 1}, {0, 0}, {0, -2}, {4, 1}}},
    {5, 1, {{-2, 1}, {5, 1}, {1, 1}, {-2, -1}, {5, 1}}},
    {3,
     1,
     {{0, -2},
      {-2, 2},
      {5, 2},
      {0, 2},
      {1, 1},
      {-2, -2},
      {4, -1},
      {5, 2},
      {4, 2},
      {0, -2},
      {-2, 2},
      {5, 2},
      {0, 2}}},
    {1, 4, {{1, 3}, {-1, -2}, {0, -1}, {-2, 3}, {2, 2}, {-1, -1}, {0, 1}}},
};

// GEOS 3.11's make-valid never frees the edge rings it built when it throws on
// such a ring (a fault of the library): what it allocates while this lives is
// not reported as leaked. The faces that stand in for it are checked for leaks
// where they run without make-valid (use_faces_for_crossing_rings).
class GeosOwnLeaksIgnored {
public:
#if defined(__SANITIZE_ADDRESS__)
    GeosOwnLeaksIgnored() { __lsan_disable(); }
    ~GeosOwnLeaksIgnored() { __lsan_enable(); }
#else
    GeosOwnLeaksIgnored() = default;
#endif
    GeosOwnLeaksIgnored(const GeosOwnLeaksIgnored&) = delete;
    GeosOwnLeaksIgnored& operator=(const GeosOwnLeaksIgnored&) = delete;
};

nlohmann::json oracle_case(double width, double height, const std::vector<Polygon>& polygons) {
    nlohmann::json listed = nlohmann::json::array();
    for (const Polygon& polygon : polygons) {
        nlohmann::json points = nlohmann::json::array();
        for (const Vertex& v : polygon) points.push_back({v.x, v.y});
        listed.push_back(points);
    }
    return {{"width", width}, {"height", height}, {"polygons", listed}};
}

// Those rings get their figures all the same, alone and with a square over
// part of them, as the exact integration of their winding numbers has them.
TEST(CoverageGeometry, RingsGeosFailedOnGetTheirFigures) {
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::vector<Polygon>> inputs;
    for (const auto& failed : kRingsGeosFailedOn) {
        for (const bool with_square : {false, true}) {
            std::vector<Polygon> polygons{failed.ring};
            if (with_square) polygons.push_back(rect(0, 0, 1, 1));
            cases.push_back(oracle_case(failed.width, failed.height, polygons));
            inputs.push_back(std::move(polygons));
        }
    }
    const nlohmann::json expected = test::coverage_oracle(cases, true);
    for (std::size_t c = 0; c < inputs.size(); ++c) {
        const std::string label = cases[c].dump();
        CoverageAreas areas;
        try {
            [[maybe_unused]] const GeosOwnLeaksIgnored ignored;
            areas = coverage_areas(inputs[c], cases[c]["width"], cases[c]["height"]);
        } catch (const GeometryError& error) {
            ADD_FAILURE() << label << ": " << error.what();
            continue;
        }
        const nlohmann::json& want = expected[c];
        for (std::size_t p = 0; p < inputs[c].size(); ++p) {
            EXPECT_NEAR(areas.regions[p].area, want["regions"][p].get<double>(), 1e-9) << label;
            EXPECT_NEAR(areas.regions[p].area_inside, want["inside"][p].get<double>(), 1e-9) << label;
        }
        EXPECT_NE(areas.regions[0].notes & kSelfIntersecting, 0u) << label;
        EXPECT_NEAR(areas.union_inside, want["union_inside"].get<double>(), 1e-9) << label;
        EXPECT_NEAR(areas.union_outside, want["union_outside"].get<double>(), 1e-9) << label;
    }
}

// Vertex lists as researchers' tools and hands leave them, on a small grid so
// that edges touch, cross in vertices and run along each other: rings retraced
// in part or in full, vertices visited twice, collinear and repeated vertices.
// Each case is one to three of them on an image a few pixels wide, checked
// against Clipper: every region, its part inside, its notes, the union. Clipper
// errs on a few such rings too, so where the two differ, an exact integration
// of the winding numbers decides.
TEST(CoverageGeometry, SmallGridRingsAgreeWithAnIndependentComputation) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kCases = 1000;  // the same paths, without minutes under the sanitizers
#else
    constexpr int kCases = 4000;
#endif
    std::mt19937_64 random(716);
    const auto below = [&random](int n) {
        return static_cast<int>(random() % static_cast<std::uint64_t>(n));
    };
    const auto chance = [&below](int percent) { return below(100) < percent; };
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::vector<Polygon>> inputs;
    for (int c = 0; c < kCases; ++c) {
        // One image in twenty has no area; the grid reaches two pixels past the image.
        const double width = c % 20 == 0 ? 0.0 : 1 + below(5), height = 1 + below(5);
        const auto coordinate = [&](double side) {
            return static_cast<double>(below(static_cast<int>(side) + 5) - 2);
        };
        std::vector<Polygon> polygons(static_cast<std::size_t>(1 + below(3)));
        for (Polygon& polygon : polygons) {
            const int n = 3 + below(6);
            for (int v = 0; v < n; ++v) polygon.push_back({coordinate(width), coordinate(height)});
            if (chance(30)) {  // a vertex visited again later: the ring touches itself there
                const auto from = static_cast<std::size_t>(below(n));
                polygon.insert(polygon.begin() + below(n + 1), polygon[from]);
            }
            if (chance(30)) {  // midpoints: collinear vertices, on half-pixels
                for (std::size_t v = polygon.size(); v-- > 0;) {
                    if (!chance(40)) continue;
                    const Vertex& a = polygon[v];
                    const Vertex& b = polygon[(v + 1) % polygon.size()];
                    polygon.insert(polygon.begin() + static_cast<std::ptrdiff_t>(v) + 1,
                                   {(a.x + b.x) / 2, (a.y + b.y) / 2});
                }
            }
            if (chance(50)) {  // round again: part of the way, all of it, or more than once
                const std::size_t size = polygon.size();
                const std::size_t more = chance(25)
                                             ? size * static_cast<std::size_t>(1 + below(2))
                                             : static_cast<std::size_t>(1 + below(static_cast<int>(size)));
                for (std::size_t v = 0; v < more; ++v) polygon.push_back(polygon[v % size]);
            }
            if (chance(30)) {  // a vertex repeated in a row, the closing one included
                const auto at = static_cast<std::size_t>(below(static_cast<int>(polygon.size())));
                polygon.insert(polygon.begin() + static_cast<std::ptrdiff_t>(at), polygon[at]);
                if (chance(30)) polygon.push_back(polygon.front());
            }
        }
        cases.push_back(oracle_case(width, height, polygons));
        inputs.push_back(std::move(polygons));
    }
    for (const auto& failed : kRingsGeosFailedOn) {
        cases.push_back(oracle_case(failed.width, failed.height, {failed.ring}));
        inputs.push_back({failed.ring});
    }
    const nlohmann::json expected = test::coverage_oracle(cases);
    ASSERT_EQ(expected.size(), inputs.size());

    // Whether `areas` agrees with `want` within rounding, notes included.
    constexpr double kTolerance = 1e-9;
    const auto agrees = [](const CoverageAreas& areas, const nlohmann::json& want) {
        const auto near = [](double got, const nlohmann::json& value) {
            return std::fabs(got - value.get<double>()) <= kTolerance;
        };
        bool right = near(areas.regions_inside, want["regions_inside"]) &&
                     near(areas.union_inside, want["union_inside"]) &&
                     near(areas.union_outside, want["union_outside"]);
        for (std::size_t p = 0; p < areas.regions.size(); ++p) {
            const double area = want["regions"][p], inside = want["inside"][p];
            unsigned notes = 0;
            if (area > kTolerance && inside <= kTolerance) notes = kOutsideImage;
            if (inside > kTolerance && inside < area - kTolerance) notes = kPartlyOutside;
            right = right && near(areas.regions[p].area, want["regions"][p]) &&
                    near(areas.regions[p].area_inside, want["inside"][p]) &&
                    (areas.regions[p].notes & (kOutsideImage | kPartlyOutside)) == notes;
        }
        return right;
    };
    // Once as a batch runs, once with every crossing ring's region made from
    // its faces, the way taken where make-valid fails.
    for (const bool faces : {false, true}) {
        use_faces_for_crossing_rings(faces);
        std::vector<CoverageAreas> computed(inputs.size());
        nlohmann::json disputed = nlohmann::json::array();
        std::vector<std::size_t> disputed_at;
        int geometry_errors = 0, self_intersecting = 0, partly_outside = 0;
        std::string first_error;
        for (std::size_t c = 0; c < inputs.size(); ++c) {
            try {
                // The rings make-valid fails on come last.
                std::optional<GeosOwnLeaksIgnored> ignored;
                if (!faces && c >= static_cast<std::size_t>(kCases)) ignored.emplace();
                computed[c] = coverage_areas(inputs[c], cases[c]["width"], cases[c]["height"]);
            } catch (const GeometryError& error) {
                if (++geometry_errors == 1) first_error = cases[c].dump() + "\n" + error.what();
                continue;
            }
            for (const RegionAreas& region : computed[c].regions) {
                self_intersecting += (region.notes & kSelfIntersecting) != 0 ? 1 : 0;
                partly_outside += (region.notes & kPartlyOutside) != 0 ? 1 : 0;
            }
            if (agrees(computed[c], expected[c])) continue;
            disputed.push_back(cases[c]);
            disputed_at.push_back(c);
        }
        use_faces_for_crossing_rings(false);
        // Where the two differ, the exact integration decides.
        const nlohmann::json exact = disputed.empty() ? disputed : test::coverage_oracle(disputed, true);
        int wrong = 0;
        std::string first_wrong;
        for (std::size_t d = 0; d < disputed_at.size(); ++d) {
            if (agrees(computed[disputed_at[d]], exact[d])) continue;
            if (++wrong == 1) first_wrong = disputed[d].dump() + "\nexact " + exact[d].dump();
        }
        EXPECT_EQ(wrong, 0) << "faces " << faces << ", first: " << first_wrong;
        EXPECT_EQ(geometry_errors, 0) << "faces " << faces << ", first: " << first_error;
        // The cases reach what they are meant to: crossing rings, and regions across the edge.
        EXPECT_GT(self_intersecting, kCases / 2);
        EXPECT_GT(partly_outside, kCases / 4);
    }
}

// The figures are exact to 1e-9 of the image's area at both ends of the range:
// an image of 2^30 px a side with AOIs reaching its edges, and one of 2^-30 px,
// each with crossing rings across its edges. Past the range, when the image
// and an AOI both reach beyond it, there are no figures.
TEST(CoverageGeometry, ExactRangeAtBothEnds) {
    const auto shapes = [](double size) {
        const double s = size / 8;
        return std::vector<Polygon>{
            rect(-s, -s, 8 * s, 2 * s),                                  // the width of the image
            {{0, 0}, {8 * s, 8 * s}, {8 * s, 0}, {0, 8 * s}},            // a bow-tie corner to corner
            {{-s, 3 * s}, {9 * s, 5 * s}, {7 * s, 9 * s}, {3 * s, -s}},  // a crossing ring across the edges
            {{2 * s, 2 * s},
             {6 * s, 2 * s},
             {6 * s, 6 * s},
             {2 * s, 6 * s},
             {2 * s, 2 * s},
             {3 * s, 3 * s},
             {3 * s, 5 * s},
             {5 * s, 5 * s},
             {5 * s, 3 * s},
             {3 * s, 3 * s}},  // a hole wound the other way
        };
    };
    nlohmann::json cases = nlohmann::json::array();
    const double sizes[] = {kExactRangePx, 0x1p-30};
    for (const double size : sizes) cases.push_back(oracle_case(size, size, shapes(size)));
    const nlohmann::json expected = test::coverage_oracle(cases, true);
    for (std::size_t c = 0; c < std::size(sizes); ++c) {
        const double size = sizes[c], tolerance = 1e-9 * size * size;
        const std::vector<Polygon> polygons = shapes(size);
        const CoverageAreas areas = coverage_areas(polygons, size, size);
        const nlohmann::json& want = expected[c];
        for (std::size_t p = 0; p < polygons.size(); ++p) {
            EXPECT_NEAR(areas.regions[p].area, want["regions"][p].get<double>(), tolerance)
                << size << "/" << p;
            EXPECT_NEAR(areas.regions[p].area_inside, want["inside"][p].get<double>(), tolerance)
                << size << "/" << p;
        }
        EXPECT_NEAR(areas.regions_inside, want["regions_inside"].get<double>(), tolerance) << size;
        EXPECT_NEAR(areas.union_inside, want["union_inside"].get<double>(), tolerance) << size;
        EXPECT_NEAR(areas.union_outside, want["union_outside"].get<double>(), tolerance) << size;
    }

    // One step past the range: the image alone, or the AOIs alone on an image
    // with an area, still leave a fine grid.
    const double past = std::nextafter(kExactRangePx, 2 * kExactRangePx);
    const std::vector<Polygon> within{rect(0, 0, 10, 10)};
    const std::vector<Polygon> beyond{rect(0, 0, 10, 10), rect(0, 0, 10, past)};
    EXPECT_EQ(coverage_areas(within, past, past).union_inside, 100.0);
    EXPECT_EQ(coverage_areas(beyond, 1000, 1000).union_inside, 1000 * 10.0);
    EXPECT_EQ(coverage_areas(beyond, kExactRangePx, 1000).union_inside, 1000 * 10.0);
    for (const auto& [width, height] : {std::pair{past, 1000.0}, {1000.0, -past}, {0.0, 1000.0}}) {
        EXPECT_THROW(coverage_areas(beyond, width, height), BeyondExactRange) << width << " x " << height;
        const std::vector<std::vector<std::uint32_t>> subsets{{0}};
        EXPECT_THROW(subset_areas(beyond, subsets, width, height), BeyondExactRange);
    }
    EXPECT_TRUE(within_exact_range(within[0]));
    EXPECT_FALSE(within_exact_range(beyond[1]));
}

// Two sets the comparison above found wrong with the seed changed, worked out
// exactly: a union that gained 0.8 px no region has, and a 1-ulp spike
// make-valid left, which read as a part inside the image.
TEST(CoverageGeometry, RetracedRingsOnceWrong) {
    const std::vector<Polygon> gained{
        {{0, 2},
         {-1, 2.5},
         {-2, 3},
         {-2, 1},
         {0, 7},
         {-2, -2},
         {0, 4},
         {3, 0},
         {1.5, 1},
         {0, 2},
         {-1, 2.5},
         {-2, 3},
         {-2, 1},
         {0, 7},
         {-2, -2}},
        {{-1, 3}, {-2, -2}, {-2, 5}, {1, 6}, {1, 4}, {-2, -2}, {2, 3}, {-2, -2}, {-1, 0},
         {-1, 3}, {-2, -2}, {-2, 5}, {1, 6}, {1, 4}, {-2, -2}, {2, 3}, {-2, -2}, {-1, 0},
         {-1, 3}, {-2, -2}, {-2, 5}, {1, 6}, {1, 4}, {-2, -2}, {2, 3}, {-2, -2}, {-1, 0}},
        {{-2, 6},
         {1, 2},
         {1, 2},
         {-2, -1},
         {3, 2},
         {3, -2},
         {3, -2},
         {-2, 6},
         {1, 2},
         {1, 2},
         {-2, -1},
         {3, 2},
         {3, -2}}};
    const CoverageAreas united = coverage_areas(gained, 1, 5);
    EXPECT_NEAR(united.regions_inside, 5.087179487179487, 1e-9);
    EXPECT_NEAR(united.union_inside, 3.9238095238095236, 1e-9);
    EXPECT_NEAR(united.union_outside, 16.55613381476358, 1e-9);

    const std::vector<Polygon> spiked{
        {{1, -2}, {1, -2}, {3, 2}, {3, 5}, {0, 0}, {3, 5}, {1, 3}, {1, -2}},
        {{-1, 6}, {-2, -1}, {3, 4}, {-1, 0}, {0, -2}, {-1, 6}, {-2, -1}, {3, 4}, {-1, 0}, {0, -2}}};
    const CoverageAreas apart = coverage_areas(spiked, 1, 5);
    for (const RegionAreas& region : apart.regions) {
        EXPECT_EQ(region.area_inside, 0.0);
        EXPECT_EQ(geometry_notes_text(region.notes), "self-intersecting; outside the image");
    }
    EXPECT_EQ(apart.regions_inside, 0.0);
    EXPECT_NEAR(apart.union_outside, 14.0, 1e-9);
}

// Every GEOS call on the way can fail: each failure is reported, never a crash
// or a leak, and the next call on the same thread works again.
TEST(CoverageGeometry, EachFailingGeosCallIsReported) {
    const std::vector<Polygon> polygons{rect(-10, 0, 10, 10),
                                        rect(0, 0, 20, 10),
                                        {{0, 0}, {2, 2}, {2, 0}, {0, 2}},
                                        rect(50, 50, 60, 60),
                                        rect(200, 0, 210, 10),
                                        // collinear vertices: GEOS, not the quick test, decides it is simple
                                        {{60, 80}, {65, 80}, {70, 80}, {70, 90}, {60, 90}}};
    const CoverageAreas expected = coverage_areas(polygons, 100, 100);
    // The calls of make-valid, then those of the faces that stand in for it.
    for (const bool faces : {false, true}) {
        use_faces_for_crossing_rings(faces);
        int failures = 0;
        for (int call = 1;; ++call) {
            inject_geometry_failure(call);
            try {
                coverage_areas(polygons, 100, 100);
            } catch (const GeometryError& error) {
                ++failures;
                EXPECT_NE(std::string(error.what()).find("GEOS "), std::string::npos) << error.what();
                continue;
            }
            break;  // past the last call: nothing failed
        }
        inject_geometry_failure(0);
        EXPECT_GT(failures, 20) << "faces " << faces;
        const CoverageAreas again = coverage_areas(polygons, 100, 100);
        use_faces_for_crossing_rings(false);
        EXPECT_EQ(again.union_inside, expected.union_inside) << "faces " << faces;
        EXPECT_EQ(again.union_outside, expected.union_outside) << "faces " << faces;
    }
}

// Rings with a huge number of crossings give up after the CPU budget instead
// of holding a worker for minutes; the next file gets the whole budget again.
TEST(CoverageGeometry, GivesUpOnTooComplexGeometry) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    Polygon scribble;
    for (int v = 0; v < 2000; ++v) scribble.push_back({coordinate(random), coordinate(random)});
    set_geometry_budget(0.05);
    const std::vector<Polygon> polygons{scribble};
    try {
        coverage_areas(polygons, 1000, 1000);
        ADD_FAILURE() << "a 2,000-vertex scribble finished within 0.05 s";
    } catch (const GeometryError& error) {
        EXPECT_NE(std::string(error.what()).find("too complex"), std::string::npos) << error.what();
    }
    const std::vector<Polygon> square{rect(0, 0, 10, 10)};
    EXPECT_EQ(coverage_areas(square, 1000, 1000).union_inside, 100.0);
    set_geometry_budget(kGeometryBudgetSeconds);
}

// Each worker thread has its own GEOS context.
TEST(CoverageGeometry, ThreadsGetTheSameFigures) {
    std::vector<Polygon> polygons;
    for (int i = 0; i < 30; ++i)
        polygons.push_back({{i * 3.0, 0}, {i * 3.0 + 10, 40}, {i * 3.0 + 10, 0}, {i * 3.0, 40}});
    const CoverageAreas expected = coverage_areas(polygons, 100, 30);
    std::vector<std::thread> threads;
    std::vector<double> unions(4);
    for (std::size_t t = 0; t < unions.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) unions[t] = coverage_areas(polygons, 100, 30).union_inside;
        });
    for (auto& thread : threads) thread.join();
    for (const double u : unions) EXPECT_EQ(u, expected.union_inside);
}

}  // namespace
}  // namespace qo
