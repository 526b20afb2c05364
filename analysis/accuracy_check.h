#pragma once
// AOIs against the eye tracker's accuracy: the gap at the eye between each AOI
// and its nearest neighbour, AOIs narrower than twice the accuracy, AOIs off
// the screen, and the margins the preview draws. GEOS does the geometry, in
// millimetres on the screen as the stimulus is placed there.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vertex.h"
#include "visual_angle.h"

namespace qo {

// The check runs only with an accuracy above 0 and the viewing geometry set.
bool accuracy_check_runs(double tracker_accuracy_deg, const ViewingGeometry& geometry);

// The angle in degrees at the eye between two points of the screen, given in
// mm from the screen's centre, with the eye `distance_mm` in front of it:
// atan2(|P × Q|, P · Q), the cross product taken as P × (Q − P) so that close
// points keep their digits.
double screen_angle_deg(Vertex a_mm, Vertex b_mm, double distance_mm);

// One AOI as the check takes it: its vertices in stimulus px, its name as the
// notes show it, and its unrounded width and height in degrees.
struct AccuracySubject {
    std::span<const Vertex> vertices;
    std::string_view name;
    double width_deg = 0;
    double height_deg = 0;
};

struct AccuracyOutcome {
    // "Gap (°)" before rounding: over every other AOI of the file, the smallest
    // angle at the eye between the two AOIs' closest points on the screen (0
    // when they touch or overlap). NaN for a file's only AOI, an AOI without
    // vertices, or when the geometry failed.
    double gap_deg = std::numeric_limits<double>::quiet_NaN();
    // "Accuracy Check": "narrower than 2× accuracy", "within accuracy of
    // {name}", "off the screen" or "partly off the screen", joined by "; ";
    // empty when all is well.
    std::string check;
};

struct AccuracyOutcomes {
    std::vector<AccuracyOutcome> aois;  // one per subject, in the same order
    std::int64_t flagged = 0;           // subjects with a note
    // Why the gaps and the screen notes are missing (a GEOS failure); empty
    // when they were computed.
    std::string error;
};

// Checks every subject of one file. The nearest neighbours are found with
// GEOS's STRtree, so the work grows about as n·log n with the AOIs, not as n².
// A GEOS failure costs the gaps and screen notes only (`error` says why).
AccuracyOutcomes check_accuracy(std::span<const AccuracySubject> subjects, const ViewingGeometry& geometry,
                                const ScreenMapping& mapping, double accuracy_deg);

// The margin's width in mm: the length the accuracy spans at the screen's
// centre, 2·D·tan(accuracy/2), as "pixels per degree" measures there.
double accuracy_margin_mm(double accuracy_deg, double distance_mm);

// A margin band as rings in stimulus px, to be filled by the even-odd rule:
// the AOI grown by the margin on the screen (GEOS's buffer, 32 segments a
// quarter circle), less the AOI itself. Empty for an AOI without vertices.
using MarginRings = std::vector<std::vector<Vertex>>;

// One band per polygon, in order. Throws GeometryError when GEOS fails.
std::vector<MarginRings> accuracy_margins(std::span<const std::vector<Vertex>> polygons,
                                          const ScreenMapping& mapping, double margin_mm);

// The file's WARNING line for `flagged` AOIs of `file_name`; empty for none.
std::string accuracy_warning(std::int64_t flagged, std::string_view file_name);

}  // namespace qo
