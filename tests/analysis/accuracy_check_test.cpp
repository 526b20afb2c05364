#include "accuracy_check.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "coverage_geometry.h"

namespace qo {
namespace {

// The expected gaps come from atan of the closest points' positions on the
// screen, worked out by hand from the placement, in extended precision.
using Real = long double;
constexpr Real kDegrees = 180 / std::numbers::pi_v<Real>;
using Polygon = std::vector<Vertex>;

// 1920 x 1080 px of 0.2765625 mm square at 600 mm; the stimulus fills it.
constexpr ViewingGeometry kScreen{1920, 1080, 531, 298.6875, 600, StimulusPlacement::centre};
constexpr Real kMmPerPx = 0.2765625L;

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The check over `polygons` named "A", "B", ..., each as wide and tall as `size_deg`.
AccuracyOutcomes check(const std::vector<Polygon>& polygons, const ViewingGeometry& geometry, double width,
                       double height, double accuracy = 0.5, double size_deg = 10) {
    static const std::vector<std::string> kNames{"A", "B", "C", "D", "E"};
    std::vector<AccuracySubject> subjects;
    for (std::size_t i = 0; i < polygons.size(); ++i)
        subjects.push_back({polygons[i], kNames[i % kNames.size()], size_deg, size_deg});
    return check_accuracy(subjects, geometry, screen_mapping(geometry, width, height), accuracy);
}

Real atan_deg(Real mm, Real distance) { return std::atan(mm / distance) * kDegrees; }

void expect_close(double actual, Real expected) {
    EXPECT_NEAR(actual, static_cast<double>(expected), 1e-12 * std::max<Real>(1, std::fabs(expected)))
        << "expected " << static_cast<double>(expected);
}

TEST(AccuracyCheck, GapsOnTheScreensAxesByHand) {
    // Corner to corner along the horizontal axis, right of the centre: the
    // closest points are (1160, 540) and (1260, 540), 200 and 300 px from it.
    {
        const auto out = check({rect(1060, 440, 1160, 540), rect(1260, 540, 1360, 640)}, kScreen, 1920, 1080);
        const Real gap = atan_deg(300 * kMmPerPx, 600) - atan_deg(200 * kMmPerPx, 600);
        expect_close(out.aois[0].gap_deg, gap);
        expect_close(out.aois[1].gap_deg, gap);
    }
    // Along the vertical axis, with pixels 400/1080 mm tall but 531/1920 mm wide:
    // the closest points are (960, 700) and (960, 800), 160 and 260 px below the centre.
    {
        ViewingGeometry tall = kScreen;
        tall.screen_height_mm = 400;
        const auto out = check({rect(860, 600, 960, 700), rect(960, 800, 1060, 900)}, tall, 1920, 1080);
        const Real mm_per_px = 400.0L / 1080;
        expect_close(out.aois[0].gap_deg, atan_deg(260 * mm_per_px, 600) - atan_deg(160 * mm_per_px, 600));
    }
    // Straddling the centre: 20 px to either side.
    {
        const auto out = check({rect(860, 440, 940, 540), rect(980, 540, 1060, 640)}, kScreen, 1920, 1080);
        expect_close(out.aois[0].gap_deg, 2 * atan_deg(20 * kMmPerPx, 600));
    }
}

TEST(AccuracyCheck, FitScalesTheStimulusOntoTheScreen) {
    // 2400 x 1400 fitted: s = min(1920/2400, 1080/1400) = 1080/1400, centred.
    ViewingGeometry fit = kScreen;
    fit.placement = StimulusPlacement::fit;
    const auto out = check({rect(1100, 600, 1180, 700), rect(1220, 700, 1300, 800)}, fit, 2400, 1400);
    const Real s = 1080.0L / 1400;
    expect_close(out.aois[0].gap_deg, 2 * atan_deg(20 * s * kMmPerPx, 600));
    EXPECT_EQ(out.aois[0].check, "");  // the whole stimulus is on the screen
}

TEST(AccuracyCheck, TouchingNestedAndOverlappingAoisHaveNoGap) {
    const std::vector<Polygon> polygons{
        rect(100, 100, 200, 200),  // A: shares its right edge with B
        rect(200, 100, 300, 200),  // B
        rect(500, 500, 900, 900),  // C: holds D
        rect(600, 600, 700, 700),  // D
        rect(650, 650, 750, 750),  // E: overlaps D, inside C
    };
    const auto out = check(polygons, kScreen, 1920, 1080);
    for (std::size_t i = 0; i < polygons.size(); ++i) EXPECT_EQ(out.aois[i].gap_deg, 0.0) << i;
    EXPECT_EQ(out.aois[0].check, "within accuracy of B");
    EXPECT_EQ(out.aois[1].check, "within accuracy of A");
    // Of D's two neighbours at 0, the first in the file is named.
    EXPECT_EQ(out.aois[3].check, "within accuracy of C");
    EXPECT_EQ(out.flagged, 5);
}

TEST(AccuracyCheck, NotesAndTheFileItsOnlyAoi) {
    // A lone AOI has no gap; one narrower than 2x the accuracy on either axis is flagged.
    const Polygon far = rect(100, 100, 200, 200);
    std::vector<AccuracySubject> subjects{{far, "Face", 0.99, 3}};
    auto out = check_accuracy(subjects, kScreen, screen_mapping(kScreen, 1920, 1080), 0.5);
    EXPECT_TRUE(std::isnan(out.aois[0].gap_deg));
    EXPECT_EQ(out.aois[0].check, "narrower than 2× accuracy");
    subjects[0].width_deg = 1.0;  // exactly 2x: not narrower
    out = check_accuracy(subjects, kScreen, screen_mapping(kScreen, 1920, 1080), 0.5);
    EXPECT_EQ(out.aois[0].check, "");
    EXPECT_EQ(out.flagged, 0);

    // Every note at once, in order, joined by "; ".
    const Polygon near_a = rect(-50, 100, 60, 200);  // reaches 50 px past the left edge
    const Polygon near_b = rect(61, 100, 120, 200);
    std::vector<AccuracySubject> pair{{near_a, "Face", 0.5, 0.5}, {near_b, "Hand", 5, 5}};
    out = check_accuracy(pair, kScreen, screen_mapping(kScreen, 1920, 1080), 0.5);
    EXPECT_EQ(out.aois[0].check, "narrower than 2× accuracy; within accuracy of Hand; partly off the screen");
    EXPECT_EQ(out.aois[1].check, "within accuracy of Face");
    EXPECT_EQ(out.flagged, 2);
    EXPECT_EQ(accuracy_warning(out.flagged, "stim_01.aois"),
              "2 AOIs in stim_01.aois are smaller or closer than the tracker's accuracy allows");
    EXPECT_EQ(accuracy_warning(1, "a.aois"),
              "1 AOI in a.aois is smaller or closer than the tracker's accuracy allows");
    EXPECT_EQ(accuracy_warning(0, "a.aois"), "");
}

TEST(AccuracyCheck, OffAndPartlyOffTheScreen) {
    // A 2400 x 1400 stimulus shown at its own size on 1920 x 1080 overhangs
    // by 240 px left and right, 160 px top and bottom.
    struct Case {
        Polygon polygon;
        const char* note;
    };
    const Case cases[] = {
        {rect(10, 500, 100, 600), "off the screen"},            // wholly left of the screen
        {rect(140, 500, 240, 600), "off the screen"},           // touching its left edge from outside
        {rect(200, 500, 300, 600), "partly off the screen"},    // across the left edge
        {rect(1000, 100, 1100, 200), "partly off the screen"},  // across the top edge
        {rect(1000, 500, 1100, 600), ""},                       // on it
        {{{100, 500}, {300, 500}}, "partly off the screen"},    // a line across the edge
        {{{230, 1235}, {245, 1250}, {200, 1300}},
         "off the screen"},  // across the corner's box, not the screen
    };
    for (const Case& c : cases) {
        // Far from each other: only the screen speaks.
        const auto out = check({c.polygon, rect(2000, 1000, 2001, 1001)}, kScreen, 2400, 1400, 1e-9);
        std::string expected = c.note;
        EXPECT_EQ(out.aois[0].check, expected) << c.polygon[0].x << ", " << c.polygon[0].y;
    }
}

// GEOS's closest points of two rectangles given in mm, the first named first.
std::pair<Vertex, Vertex> closest_points_by_geos(GEOSContextHandle_t handle, const Polygon& a,
                                                 const Polygon& b) {
    const auto make = [handle](const Polygon& p) {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle, 5, 2);
        for (unsigned int k = 0; k < 5; ++k)
            GEOSCoordSeq_setXY_r(handle, sequence, k, p[k % 4].x, p[k % 4].y);
        return GEOSGeom_createPolygon_r(handle, GEOSGeom_createLinearRing_r(handle, sequence), nullptr, 0);
    };
    GEOSGeometry* ga = make(a);
    GEOSGeometry* gb = make(b);
    GEOSCoordSequence* points = GEOSNearestPoints_r(handle, ga, gb);
    std::pair<Vertex, Vertex> out{};
    GEOSCoordSeq_getXY_r(handle, points, 0, &out.first.x, &out.first.y);
    GEOSCoordSeq_getXY_r(handle, points, 1, &out.second.x, &out.second.y);
    GEOSCoordSeq_destroy_r(handle, points);
    GEOSGeom_destroy_r(handle, ga);
    GEOSGeom_destroy_r(handle, gb);
    return out;
}

TEST(AccuracyCheck, TheTreeFindsWhatEveryPairWouldGive) {
    // 10,000 rectangles on a jittered grid over and beyond a screen: for a
    // sample, the gap and the AOI named against the smallest angle over every
    // other AOI, pair by pair.
    std::vector<Polygon> polygons;
    for (int row = 0; row < 100; ++row)
        for (int col = 0; col < 100; ++col) {
            const double x = col * 25.0 + (row * 7 % 5) - 300, y = row * 13.0 + (col * 3 % 4) - 100;
            polygons.push_back(rect(x, y, x + 12 + (row + col) % 3, y + 6));
        }
    const auto out = check(polygons, kScreen, 1920, 1080, 0.2);
    const ScreenMapping mapping = screen_mapping(kScreen, 1920, 1080);
    std::vector<Polygon> mm;
    for (const Polygon& p : polygons) {
        Polygon q;
        for (const Vertex& v : p) q.push_back(screen_position_mm(mapping, v));
        mm.push_back(q);
    }
    GEOSContextHandle_t handle = GEOS_init_r();
    for (std::size_t i = 0; i < polygons.size(); i += 613) {
        double smallest = INFINITY;
        std::size_t nearest = 0;
        for (std::size_t j = 0; j < polygons.size(); ++j) {
            if (j == i) continue;
            const auto [a, b] = closest_points_by_geos(handle, mm[std::min(i, j)], mm[std::max(i, j)]);
            const double angle = screen_angle_deg(a, b, 600);
            if (angle < smallest) {
                smallest = angle;
                nearest = j;
            }
        }
        EXPECT_EQ(out.aois[i].gap_deg, smallest) << i;
        const std::string names = "ABCDE";
        if (smallest < 0.2) {
            EXPECT_NE(out.aois[i].check.find("within accuracy of " + std::string(1, names[nearest % 5])),
                      std::string::npos)
                << i << " " << out.aois[i].check;
        }
    }
    GEOS_finish_r(handle);
}

TEST(AccuracyCheck, AGeosFailureCostsTheGapsOnly) {
    inject_geometry_failure(1);
    std::vector<AccuracySubject> subjects;
    const Polygon a = rect(0, 0, 10, 10), b = rect(20, 0, 30, 10);
    subjects.push_back({a, "A", 0.1, 0.1});
    subjects.push_back({b, "B", 5, 5});
    const auto out = check_accuracy(subjects, kScreen, screen_mapping(kScreen, 1920, 1080), 0.5);
    inject_geometry_failure(0);
    EXPECT_NE(out.error, "");
    EXPECT_TRUE(std::isnan(out.aois[0].gap_deg));
    EXPECT_EQ(out.aois[0].check, "narrower than 2× accuracy");
    EXPECT_EQ(out.aois[1].check, "");
    EXPECT_EQ(out.flagged, 1);
}

// Area by the shoelace formula, signed.
Real signed_area(const std::vector<Vertex>& ring) {
    Real sum = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vertex& p = ring[i];
        const Vertex& q = ring[(i + 1) % ring.size()];
        sum += Real(p.x) * q.y - Real(q.x) * p.y;
    }
    return sum / 2;
}

TEST(AccuracyCheck, MarginOfASquareAgainstTheClosedForm) {
    // A square of side s mm grown by r mm: the square, four s x r strips and
    // four quarter circles, which GEOS draws as a 128-gon inscribed in the circle.
    // Pixels 0.2765625 mm wide and 0.37037... mm tall: the band in px, times
    // both, is the band in mm².
    ViewingGeometry tall = kScreen;
    tall.screen_height_mm = 400;
    const ScreenMapping mapping = screen_mapping(tall, 1920, 1080);
    const double r = accuracy_margin_mm(1.0, 600);
    EXPECT_DOUBLE_EQ(r, 2 * 600 * std::tan(0.5 * std::numbers::pi / 180));
    const Real side_px = 100;
    const std::vector<Polygon> polygons{rect(900, 500, 900 + side_px, 500 + side_px * 0.75),
                                        {{50, 50}}};  // a point grows into a disc
    const auto bands = accuracy_margins(polygons, mapping, r);
    ASSERT_EQ(bands.size(), 2u);
    ASSERT_EQ(bands[0].size(), 2u);  // the grown outline and the AOI as its hole
    const Real kx = 531.0L / 1920, ky = 400.0L / 1080;
    Real band_px = 0;
    for (const auto& ring : bands[0]) band_px += signed_area(ring);
    const Real band_mm2 = std::fabs(band_px) * kx * ky;
    const Real w = side_px * kx, h = side_px * 0.75L * ky;
    const Real polygon_circle = 64 * Real(r) * r * std::sin(2 * std::numbers::pi_v<Real> / 128);
    EXPECT_NEAR(static_cast<double>(band_mm2), static_cast<double>(2 * (w + h) * r + polygon_circle),
                1e-9 * static_cast<double>(band_mm2));
    EXPECT_NEAR(static_cast<double>(band_mm2),
                static_cast<double>(2 * (w + h) * r + std::numbers::pi_v<Real> * r * r), 1e-3 * band_mm2);
    ASSERT_EQ(bands[1].size(), 1u);
    EXPECT_NEAR(static_cast<double>(std::fabs(signed_area(bands[1][0])) * kx * ky),
                static_cast<double>(polygon_circle), 1e-9 * static_cast<double>(polygon_circle));
}

TEST(AccuracyCheck, RunsOnlyWithAPositiveAccuracyAndTheGeometry) {
    EXPECT_TRUE(accuracy_check_runs(0.5, kScreen));
    EXPECT_FALSE(accuracy_check_runs(0, kScreen));
    EXPECT_FALSE(accuracy_check_runs(-1, kScreen));
    EXPECT_FALSE(accuracy_check_runs(NAN, kScreen));
    EXPECT_FALSE(accuracy_check_runs(0.5, ViewingGeometry{}));
}

}  // namespace
}  // namespace qo
