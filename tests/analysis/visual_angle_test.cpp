#include "visual_angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_data.h"

namespace qo {
namespace {

// The expected figures come from other formulas than the code's, evaluated in
// extended precision so that their own cancellation stays far below 1e-9.
using Real = long double;
constexpr Real kPi = std::numbers::pi_v<Real>;
constexpr Real kDegrees = 180 / kPi;
using Polygon = std::vector<Vertex>;

// A 24-inch 16:9 screen of square pixels: 1920 x 1080 px of 0.2765625 mm, at 600 mm.
constexpr ViewingGeometry kScreen{1920, 1080, 531, 298.6875, 600, StimulusPlacement::centre};

ViewingGeometry with_distance(ViewingGeometry geometry, double distance) {
    geometry.viewing_distance_mm = distance;
    return geometry;
}
ViewingGeometry fitted(ViewingGeometry geometry) {
    geometry.placement = StimulusPlacement::fit;
    return geometry;
}

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// atan(num/den), den > 0, as whole quarter turns plus the rest: atan(t) =
// ±π/2 − atan(1/t) for |t| > 1, so that differences of nearly π/2 stay exact.
struct Turns {
    int quarters;
    Real rest;
};
Turns atan_turns(Real num, Real den) {
    if (std::fabs(num) <= den) return {0, std::atan(num / den)};
    return {num > 0 ? 1 : -1, -std::atan(den / num)};
}
Real difference(Turns a, Turns b) { return (a.quarters - b.quarters) * kPi / 2 + a.rest - b.rest; }

// X or Y in mm by the mapping as written: (o + s·x − screen_px/2)·mm/px.
struct Mapped {
    Real x0, y0, x1, y1, distance;
};
Mapped map_by_hand(const ViewingGeometry& g, double width, double height, double x0, double y0, double x1,
                   double y1) {
    Real s = 1;
    if (g.placement == StimulusPlacement::fit)
        s = std::min(Real(g.screen_width_px) / width, Real(g.screen_height_px) / height);
    const Real ox = (g.screen_width_px - s * width) / 2;
    const Real oy = (g.screen_height_px - s * height) / 2;
    const Real kx = Real(g.screen_width_mm) / g.screen_width_px;
    const Real ky = Real(g.screen_height_mm) / g.screen_height_px;
    return {(ox + s * x0 - Real(g.screen_width_px) / 2) * kx,
            (oy + s * y0 - Real(g.screen_height_px) / 2) * ky,
            (ox + s * x1 - Real(g.screen_width_px) / 2) * kx,
            (oy + s * y1 - Real(g.screen_height_px) / 2) * ky, g.viewing_distance_mm};
}

// An axis-aligned rectangle's solid angle in deg² by the closed form
// F(x, y) = atan(x·y / (D·√(x² + y² + D²))) with inclusion–exclusion.
Real rectangle_deg2(const Mapped& m) {
    const auto f = [&m](Real x, Real y) {
        return atan_turns(x * y, m.distance * std::sqrt(x * x + y * y + m.distance * m.distance));
    };
    const Turns a = f(m.x1, m.y1), b = f(m.x0, m.y1), c = f(m.x1, m.y0), d = f(m.x0, m.y0);
    return std::fabs((a.quarters - b.quarters - c.quarters + d.quarters) * kPi / 2 + a.rest - b.rest -
                     c.rest + d.rest) *
           kDegrees * kDegrees;
}
Real extent_deg(Real low, Real high, Real distance) {
    return difference(atan_turns(high, distance), atan_turns(low, distance)) * kDegrees;
}

// 1e-9 relative, with an absolute floor only at the bottom of the normal range,
// for a true figure that underflows.
void expect_close(double actual, Real expected, const std::string& what) {
    const Real tolerance = 1e-9L * std::fabs(expected) + std::numeric_limits<double>::min();
    EXPECT_LE(std::fabs(actual - expected), tolerance)
        << what << ": got " << actual << ", expected " << static_cast<double>(expected);
}

TEST(VisualAngle, SetOnlyWhenAllFiveArePositiveAndFinite) {
    EXPECT_TRUE(viewing_geometry_is_set(kScreen));
    EXPECT_TRUE(viewing_geometry_is_set(with_distance(kScreen, 1e-300)));
    EXPECT_FALSE(viewing_geometry_is_set(ViewingGeometry{}));
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {0.0, -1.0, std::nan(""), inf, -inf}) {
        for (int field = 0; field < 5; ++field) {
            ViewingGeometry g = kScreen;
            double* fields[] = {&g.screen_width_px, &g.screen_height_px, &g.screen_width_mm,
                                &g.screen_height_mm, &g.viewing_distance_mm};
            *fields[field] = bad;
            EXPECT_FALSE(viewing_geometry_is_set(g)) << "field " << field << " = " << bad;
        }
    }
}

// Axis-aligned AOIs against the closed form; each in both windings and from
// another starting vertex, since the fan's apex moves with it.
TEST(VisualAngle, RectanglesMatchTheClosedForm) {
    const struct {
        const char* label;
        ViewingGeometry geometry;
        double width, height;  // the stimulus
        double x0, y0, x1, y1;
    } cases[] = {
        {"100 px square at the centre", kScreen, 1920, 1080, 910, 490, 1010, 590},
        {"100 px square 800 px to the side", kScreen, 1920, 1080, 1760, 490, 1860, 590},
        {"1x1 px at the centre", kScreen, 1920, 1080, 960, 540, 961, 541},
        {"1x1 px in the corner", kScreen, 1920, 1080, 0, 0, 1, 1},
        {"100 px square 100,000 px outside the screen", kScreen, 1920, 1080, 101920, 500, 102020, 600},
        {"1x1 px 100,000 px outside the screen", kScreen, 1920, 1080, 101920, 500, 101921, 501},
        {"across both axes, off-centre", kScreen, 1920, 1080, 700, 300, 1500, 1000},
        {"the whole screen", kScreen, 1920, 1080, 0, 0, 1920, 1080},
        {"small stimulus, centred", kScreen, 800, 600, 100, 50, 300, 400},
        {"fit: larger stimulus", fitted(kScreen), 3840, 2160, 100, 1500, 900, 2000},
        {"fit: wide stimulus, letterboxed", fitted(kScreen), 4000, 1000, 3000, 10, 3990, 990},
        {"fit: smaller stimulus, pillarboxed", fitted(kScreen), 800, 600, 10, 10, 200, 590},
        {"non-square pixels",
         {1280, 1024, 400, 250, 700, StimulusPlacement::centre},
         1280,
         1024,
         0,
         0,
         640,
         200},
        {"coordinates 1e200", kScreen, 1920, 1080, 1e200, 1e200, 2e200, 3e200},
        {"D 1e-300, corner on the perpendicular", with_distance(kScreen, 1e-300), 1920, 1080, 960, 540, 1060,
         640},
        {"D 1e-300, centred", with_distance(kScreen, 1e-300), 1920, 1080, 910, 490, 1010, 590},
        {"D 1e-300, edge through the perpendicular", with_distance(kScreen, 1e-300), 1920, 1080, 910, 540,
         1010, 640},
        {"D 1e-300, off the perpendicular", with_distance(kScreen, 1e-300), 1920, 1080, 1000, 600, 1100, 700},
        {"D 1e-300, edge 0.001 px beside the perpendicular", with_distance(kScreen, 1e-300), 1920, 1080, 910,
         540.001, 1010, 640},
        {"D 1e-300, edge 1e-9 px beside the perpendicular", with_distance(kScreen, 1e-300), 1920, 1080, 910,
         540.000000001, 1010, 640},
        {"10^7 px across the perpendicular", kScreen, 1920, 1080, -5e6, -3e6, 5e6, 4e6},
        {"D 1e-300, coordinates 1e200 around the perpendicular", with_distance(kScreen, 1e-300), 1920, 1080,
         -1e200, 0, 1e200, 2e200},
        {"D the smallest double", with_distance(kScreen, 5e-324), 1920, 1080, 0, 0, 1e300, 1e300},
        {"D the largest double", with_distance(kScreen, 1.7e308), 1920, 1080, 0, 0, 1e300, 1e300},
        {"D 1e150", with_distance(kScreen, 1e150), 1920, 1080, 1000, 600, 1100, 700},
        {"D 1e300: the solid angle underflows", with_distance(kScreen, 1e300), 1920, 1080, 1000, 600, 1100,
         700},
    };
    for (const auto& c : cases) {
        const ScreenMapping mapping = screen_mapping(c.geometry, c.width, c.height);
        const Mapped m = map_by_hand(c.geometry, c.width, c.height, c.x0, c.y0, c.x1, c.y1);
        const Polygon forward = rect(c.x0, c.y0, c.x1, c.y1);
        const Polygon backward(forward.rbegin(), forward.rend());
        const Polygon rotated = {forward[2], forward[3], forward[0], forward[1]};
        for (const Polygon* polygon : {&forward, &backward, &rotated}) {
            const std::string label = std::string(c.label) + (polygon == &forward    ? ""
                                                              : polygon == &backward ? ", other winding"
                                                                                     : ", other apex");
            const VisualAngle angle = polygon_visual_angle(*polygon, mapping);
            expect_close(angle.width_deg, extent_deg(m.x0, m.x1, m.distance), label + ": width");
            expect_close(angle.height_deg, extent_deg(m.y0, m.y1, m.distance), label + ": height");
            expect_close(angle.solid_angle_deg2, rectangle_deg2(m), label + ": solid angle");
        }
    }
}

TEST(VisualAngle, Placement) {
    const struct {
        const char* label;
        ViewingGeometry geometry;
        double width, height;
        double scale, offset_x, offset_y;
    } cases[] = {
        {"centre, smaller", kScreen, 800, 600, 1, 560, 240},
        {"centre, larger", kScreen, 3840, 1080, 1, -960, 0},
        {"fit, larger", fitted(kScreen), 3840, 2160, 0.5, 0, 0},
        {"fit, smaller and narrower", fitted(kScreen), 800, 600, 1.8, 240, 0},
        {"fit, wider", fitted(kScreen), 4000, 1000, 0.48, 0, 300},
    };
    for (const auto& c : cases) {
        const ScreenMapping mapping = screen_mapping(c.geometry, c.width, c.height);
        EXPECT_DOUBLE_EQ(mapping.scale, c.scale) << c.label;
        EXPECT_DOUBLE_EQ(mapping.offset_x, c.offset_x) << c.label;
        EXPECT_DOUBLE_EQ(mapping.offset_y, c.offset_y) << c.label;
        // The stimulus's corners land on the screen where the offsets put them.
        const Vertex corner = screen_position_mm(mapping, {0, 0});
        EXPECT_DOUBLE_EQ(corner.x, (c.offset_x - 960) * 0.2765625) << c.label;
        EXPECT_DOUBLE_EQ(corner.y, (c.offset_y - 540) * 0.2765625) << c.label;
        const Vertex far_corner = screen_position_mm(mapping, {c.width, c.height});
        EXPECT_DOUBLE_EQ(far_corner.x, (c.offset_x + c.scale * c.width - 960) * 0.2765625) << c.label;
        EXPECT_DOUBLE_EQ(far_corner.y, (c.offset_y + c.scale * c.height - 540) * 0.2765625) << c.label;
    }
}

// The same 100 px AOI at the centre and 800 px to the side (its near edge):
// 6.97 against 5.63 deg², 19 % less than the centre approximation makes it.
TEST(VisualAngle, OffCentreAoiSubtendsLess) {
    const ScreenMapping mapping = screen_mapping(kScreen, 1920, 1080);
    EXPECT_NEAR(polygon_visual_angle(rect(910, 490, 1010, 590), mapping).solid_angle_deg2, 6.97, 0.005);
    EXPECT_NEAR(polygon_visual_angle(rect(1760, 490, 1860, 590), mapping).solid_angle_deg2, 5.63, 0.005);
}

TEST(VisualAngle, CentredRectangleByHalfAngles) {
    for (const auto& [w, h] : {std::pair{100.0, 100.0}, {1.0, 1.0}, {1920.0, 1080.0}, {1e6, 2.0}}) {
        const ScreenMapping mapping = screen_mapping(kScreen, 1920, 1080);
        const Real alpha = std::atan(w / 2 * 0.2765625L / 600);
        const Real beta = std::atan(h / 2 * 0.2765625L / 600);
        const Real expected = 4 * std::asin(std::sin(alpha) * std::sin(beta)) * kDegrees * kDegrees;
        const VisualAngle angle =
            polygon_visual_angle(rect(960 - w / 2, 540 - h / 2, 960 + w / 2, 540 + h / 2), mapping);
        const std::string label = std::to_string(w) + " x " + std::to_string(h);
        expect_close(angle.solid_angle_deg2, expected, label);
        expect_close(angle.width_deg, 2 * alpha * kDegrees, label);
        expect_close(angle.height_deg, 2 * beta * kDegrees, label);
    }
}

// A right triangle with one acute corner on the perpendicular, legs a along the
// axis and b across it: Ω = φ − asin(D·sin φ / √(a² + D²)), φ = atan(b/a).
Real foot_triangle_sr(Real a, Real b, Real d) {
    const Real phi = std::atan(b / a);
    return phi - std::asin(d * std::sin(phi) / std::sqrt(a * a + d * d));
}

TEST(VisualAngle, TrianglesAndARegular100000Gon) {
    const ScreenMapping mapping = screen_mapping(kScreen, 1920, 1080);
    const Real mm = 0.2765625L;
    const Polygon triangle = {{960, 540}, {1260, 540}, {1260, 740}};
    expect_close(polygon_visual_angle(triangle, mapping).solid_angle_deg2,
                 foot_triangle_sr(300 * mm, 200 * mm, 600) * kDegrees * kDegrees, "right triangle");

    // Centred on the perpendicular, the n-gon is 2n such triangles, with a its
    // apothem and b half a side.
    const int n = 100000;
    const double radius = 500;
    Polygon gon;
    gon.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * i / n;
        gon.push_back({960 + radius * std::cos(t), 540 + radius * std::sin(t)});
    }
    const Real a = radius * mm * std::cos(kPi / n);
    const Real b = radius * mm * std::sin(kPi / n);
    // The vertices are rounded to doubles, which moves the figure by about 1e-16.
    expect_close(polygon_visual_angle(gon, mapping).solid_angle_deg2,
                 2 * n * foot_triangle_sr(a, b, 600) * kDegrees * kDegrees, "100,000-gon");
}

// The solid angle adds up over pieces, and crossings count as the shoelace area does.
TEST(VisualAngle, PiecesAndWindings) {
    const ScreenMapping mapping = screen_mapping(kScreen, 1920, 1080);
    const auto deg2 = [&mapping](const Polygon& p) {
        return polygon_visual_angle(p, mapping).solid_angle_deg2;
    };

    const Polygon whole = {{100, 900}, {1700, 200}, {1800, 1000}, {900, 700}, {400, 1050}};  // concave
    const Polygon left = {{100, 900}, {1700, 200}, {900, 700}, {400, 1050}};
    const Polygon right = {{1700, 200}, {1800, 1000}, {900, 700}};
    EXPECT_NEAR(deg2(whole), deg2(left) + deg2(right), 1e-12 * deg2(whole));

    const Polygon tiny = {{960.25, 540.5}, {960.75, 540.25}, {960.5, 541}, {960.3, 540.9}};
    const Polygon tiny_left = {{960.25, 540.5}, {960.75, 540.25}, {960.5, 541}};
    const Polygon tiny_right = {{960.25, 540.5}, {960.5, 541}, {960.3, 540.9}};
    EXPECT_NEAR(deg2(tiny), deg2(tiny_left) + deg2(tiny_right), 1e-12 * deg2(tiny));

    // Around the perpendicular with the eye almost on the screen, one turn is
    // a half-sphere and two add up past a whole turn of half angles.
    const Polygon ring = rect(910, 490, 1010, 590);
    Polygon twice = ring;
    twice.insert(twice.end(), ring.begin(), ring.end());
    for (const double distance : {600.0, 1e-300}) {
        const ScreenMapping m = screen_mapping(with_distance(kScreen, distance), 1920, 1080);
        const double once = polygon_visual_angle(ring, m).solid_angle_deg2;
        EXPECT_NEAR(polygon_visual_angle(twice, m).solid_angle_deg2, 2 * once, 1e-12 * once) << distance;
    }
    // Lobes of equal solid angle wound opposite ways cancel, as their areas do.
    EXPECT_NEAR(deg2({{860, 440}, {1060, 640}, {1060, 440}, {860, 640}}), 0, 1e-12);
}

// Ordinary lengths take a shorter path than extreme ones; scaling every length
// by a power of two moves a polygon from one to the other and must change no
// bit, since the angles depend only on ratios of lengths.
TEST(VisualAngle, PowerOfTwoScaleChangesNoBit) {
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto scaled = [](ViewingGeometry geometry, double factor) {
        geometry.screen_width_mm *= factor;
        geometry.screen_height_mm *= factor;
        geometry.viewing_distance_mm *= factor;
        return geometry;
    };
    for (int trial = 0; trial < 200; ++trial) {
        const ViewingGeometry geometry =
            trial % 2 ? fitted(with_distance(kScreen, 5 + 2000 * unit(random))) : kScreen;
        // Long ones make the running angle product wander and wind past a quarter turn.
        Polygon polygon(trial % 10 == 0 ? 300 : 3 + trial % 14);
        for (Vertex& v : polygon) {
            // Scattered, clustered around a point, or on a grid with repeated coordinates.
            const double spread = trial % 3 == 0 ? 1920 : trial % 3 == 1 ? 1e-3 : 0;
            v = {trial % 3 == 2 ? std::round(8 * unit(random)) * 240 : 700 + spread * unit(random),
                 trial % 3 == 2 ? std::round(8 * unit(random)) * 135 : 500 + spread * unit(random)};
        }
        const VisualAngle plain = polygon_visual_angle(polygon, screen_mapping(geometry, 1600, 900));
        for (const double factor : {0x1p-900, 0x1p700}) {
            const VisualAngle far =
                polygon_visual_angle(polygon, screen_mapping(scaled(geometry, factor), 1600, 900));
            EXPECT_EQ(far.width_deg, plain.width_deg) << trial;
            EXPECT_EQ(far.height_deg, plain.height_deg) << trial;
            EXPECT_EQ(far.solid_angle_deg2, plain.solid_angle_deg2) << trial;
        }
    }
}

TEST(VisualAngle, FewVertices) {
    const ScreenMapping mapping = screen_mapping(kScreen, 1920, 1080);
    const VisualAngle none = polygon_visual_angle({}, mapping);
    EXPECT_EQ(none.width_deg, 0);
    EXPECT_EQ(none.height_deg, 0);
    EXPECT_EQ(none.solid_angle_deg2, 0);

    const Polygon segment = {{960, 540}, {1060, 540}};
    const VisualAngle two = polygon_visual_angle(segment, mapping);
    expect_close(two.width_deg, std::atan(100 * 0.2765625L / 600) * kDegrees, "segment width");
    EXPECT_EQ(two.height_deg, 0);
    EXPECT_EQ(two.solid_angle_deg2, 0);

    EXPECT_EQ(polygon_visual_angle(Polygon{{900, 500}, {1000, 600}, {1100, 700}}, mapping).solid_angle_deg2,
              0);
}

TEST(VisualAngle, StimulusRectangle) {
    const struct {
        const char* label;
        ViewingGeometry geometry;
        double width, height;
    } cases[] = {
        {"centre, screen-sized", kScreen, 1920, 1080},
        {"centre, larger than the screen", kScreen, 4000, 3000},
        {"fit, larger", fitted(kScreen), 4000, 3000},
        {"fit, smaller", fitted(kScreen), 640, 480},
    };
    for (const auto& c : cases) {
        const Mapped m = map_by_hand(c.geometry, c.width, c.height, 0, 0, c.width, c.height);
        const VisualAngle angle = stimulus_visual_angle(screen_mapping(c.geometry, c.width, c.height));
        expect_close(angle.width_deg, extent_deg(m.x0, m.x1, m.distance), c.label);
        expect_close(angle.height_deg, extent_deg(m.y0, m.y1, m.distance), c.label);
    }
}

TEST(VisualAngle, PixelsPerDegreeAtTheCentre) {
    const double n = pixels_per_degree_at_centre(kScreen);
    // n pixels centred on the perpendicular subtend exactly one degree.
    expect_close(2 * std::atan(n / 2 * 0.2765625L / 600) * kDegrees, 1, "one degree");
}

// Values no real screen has: a figure or NaN, never a crash or a hang.
TEST(VisualAngle, BadInput) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* label;
        ViewingGeometry geometry;
        double width, height;
        Polygon polygon;
        bool finite;  // else all three NaN
    } cases[] = {
        {"fit, Width 0", fitted(kScreen), 0, 1080, rect(0, 0, 10, 10), true},
        {"fit, Width and Height 0", fitted(kScreen), 0, 0, rect(0, 0, 10, 10), false},
        {"fit, Height NaN", fitted(kScreen), 1920, nan, rect(0, 0, 10, 10), false},
        {"centre, Width 0", kScreen, 0, 0, rect(0, 0, 10, 10), true},
        {"D NaN", with_distance(kScreen, nan), 1920, 1080, rect(0, 0, 10, 10), false},
        {"D inf", with_distance(kScreen, inf), 1920, 1080, rect(0, 0, 10, 10), false},
        {"D 0", with_distance(kScreen, 0), 1920, 1080, rect(0, 0, 10, 10), true},
        {"vertex beyond the largest double once mapped", fitted(kScreen), 96, 54, rect(0, 0, 1.7e308, 1),
         false},
        {"vertex NaN", kScreen, 1920, 1080, {{0, 0}, {nan, 0}, {10, 10}}, false},
        {"vertex inf", kScreen, 1920, 1080, {{0, 0}, {inf, 0}, {10, 10}}, false},
        {"two vertices further apart than the largest double",
         kScreen,
         1920,
         1080,
         {{0, 0}, {1.7e308, 0}, {-1.7e308, 10}},
         false},
    };
    for (const auto& c : cases) {
        const VisualAngle angle =
            polygon_visual_angle(c.polygon, screen_mapping(c.geometry, c.width, c.height));
        for (const double figure : {angle.width_deg, angle.height_deg, angle.solid_angle_deg2}) {
            if (c.finite)
                EXPECT_TRUE(std::isfinite(figure)) << c.label << ": " << figure;
            else
                EXPECT_TRUE(std::isnan(figure)) << c.label << ": " << figure;
        }
    }
}

nlohmann::json oracle_case(const ViewingGeometry& g, double width, double height, const Polygon& polygon) {
    nlohmann::json points = nlohmann::json::array();
    for (const Vertex& v : polygon) points.push_back({v.x, v.y});
    return {{"screen_px", {g.screen_width_px, g.screen_height_px}},
            {"screen_mm", {g.screen_width_mm, g.screen_height_mm}},
            {"distance_mm", g.viewing_distance_mm},
            {"stimulus", {width, height}},
            {"polygon", points}};
}

nlohmann::json read_json(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// AOI files fuzzing found wrong, with the settings they were found with: 1 px
// strips ±c px tall through the centre (2.736 deg² for any c; once 2.84 at
// c = 3.16e84, a half-space from 1e85 and 0 at 1e200), a pentagon reaching out
// to (c, c) from either vertex (once 0.2 % more from (c, c) at c = 1e18), and a
// square of ±1e30 px with the eye 1e-300 mm from the screen (once 4π sr, twice
// the half-space).
TEST(VisualAngle, FiguresFuzzingFoundWrongMatchA60DigitComputation) {
    const std::string dir = QO_FIXTURES_DIR "/analysis/extreme_ranges/";
    const std::pair<const char*, const char*> files[] = {
        {"solid_angle_long_strips.aois", "geometry_600mm.json"},
        {"solid_angle_start_vertex.aois", "geometry_600mm.json"},
        {"solid_angle_tiny_distance.aois", "geometry_tiny_distance.json"},
    };
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::string> labels;
    std::vector<double> got;
    for (const auto& [aois, settings] : files) {
        const nlohmann::json config = read_json(dir + settings);
        const ViewingGeometry g{config["screen_width_px"],     config["screen_height_px"],
                                config["screen_width_mm"],     config["screen_height_mm"],
                                config["viewing_distance_mm"], StimulusPlacement::centre};
        const nlohmann::json document = read_json(dir + aois);
        const double width = document["Media"]["Width"], height = document["Media"]["Height"];
        for (const nlohmann::json& aoi : document["Aois"]) {
            Polygon polygon;
            for (const nlohmann::json& v : aoi["KeyFrames"][0]["Vertices"])
                polygon.push_back({v["X"], v["Y"]});
            cases.push_back(oracle_case(g, width, height, polygon));
            labels.push_back(aoi["Name"]);
            got.push_back(polygon_visual_angle(polygon, screen_mapping(g, width, height)).solid_angle_deg2);
        }
    }
    ASSERT_EQ(got.size(), 12u);
    const nlohmann::json expected = test::solid_angle_oracle(cases);
    for (std::size_t i = 0; i < got.size(); ++i) expect_close(got[i], expected[i].get<double>(), labels[i]);
    // The strips by the closed form 2·atan(w/D), too; each pentagon alike from either vertex.
    for (std::size_t i = 0; i < 5; ++i)
        expect_close(got[i], 2 * std::atan(0.25L / 600) * kDegrees * kDegrees, labels[i] + ", closed form");
    for (std::size_t i = 5; i < 11; i += 2) expect_close(got[i + 1], got[i], labels[i + 1]);
    EXPECT_LE(got[11], 2 * kPi * kDegrees * kDegrees);
}

// Exact to 1e-9 from one end of the double range to the other: the eye from
// the smallest double to the largest above the screen, vertices from its
// centre out to 1e307 px. Polygons that do not cross themselves, shaped the
// ways extremes went wrong: vertices near the centre and far out around it,
// started anywhere; strips and thin spikes running far out; squares around
// the centre with the eye nearly on the screen.
TEST(VisualAngle, ExactFromEndToEndOfTheDoubleRange) {
    std::mt19937_64 random(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto power = [&](double low, double high) {
        return std::pow(10.0, low + (high - low) * unit(random));
    };
    const ViewingGeometry quarter_mm{1920, 1080, 480, 270, 600, StimulusPlacement::centre};
    nlohmann::json cases = nlohmann::json::array();
    std::vector<double> got;
    std::vector<std::string> labels;
    for (const double distance : {5e-324, 1e-300, 600.0, 1e300, 1.7e308}) {
        const ViewingGeometry g = with_distance(quarter_mm, distance);
        const ScreenMapping mapping = screen_mapping(g, 1920, 1080);
        for (int trial = 0; trial < 16; ++trial) {
            Polygon polygon;
            const double reach = power(0, 307);
            switch (trial % 4) {
                case 0: {  // around the centre, each vertex near it or far out
                    const int n = 3 + trial % 5;
                    for (int i = 0; i < n; ++i) {
                        const double angle = 2 * std::numbers::pi * (i + 0.8 * unit(random)) / n;
                        const double r = unit(random) < 0.5 ? 100 * unit(random) : power(3, 307);
                        polygon.push_back({960 + r * std::cos(angle), 540 + r * std::sin(angle)});
                    }
                    std::rotate(polygon.begin(), polygon.begin() + trial % n, polygon.end());
                    break;
                }
                case 1: {  // a strip through the centre line
                    const double x = 960 + 2000 * (unit(random) - 0.5), w = power(-5, 5);
                    polygon = {{x, -reach}, {x + w, -reach}, {x + w, reach}, {x, reach}};
                    break;
                }
                case 2:  // a thin spike from the centre
                    polygon = {{960, 540}, {reach, reach}, {reach * (1 + power(-12, -3)), reach}};
                    break;
                default:  // a square around the centre
                    polygon = rect(960 - reach, 540 - reach, 960 + reach, 540 + reach);
                    break;
            }
            cases.push_back(oracle_case(g, 1920, 1080, polygon));
            labels.push_back(cases.back().dump());
            got.push_back(polygon_visual_angle(polygon, mapping).solid_angle_deg2);
        }
    }
    // Digits enough for the edges' terms of the reference to cancel without loss.
    const nlohmann::json expected = test::solid_angle_oracle(cases, 700);
    for (std::size_t i = 0; i < got.size(); ++i) expect_close(got[i], expected[i].get<double>(), labels[i]);
}

}  // namespace
}  // namespace qo
