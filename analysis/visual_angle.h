#pragma once
// Sizes in degrees of visual angle: where a stimulus lands on a flat screen and
// the angles its AOIs subtend at the eye, exact on that screen rather than the
// "one degree is so many pixels everywhere" approximation.

#include <span>

#include "vertex.h"

namespace qo {

enum class StimulusPlacement {
    centre,  // shown at its own pixel size, centred
    fit,     // scaled by s = min(screen px / stimulus px) over both axes, aspect kept, centred
};

// The display and the eye. The eye sits at `viewing_distance_mm` on the
// perpendicular through the screen's centre.
struct ViewingGeometry {
    double screen_width_px = 0;
    double screen_height_px = 0;
    double screen_width_mm = 0;  // the visible picture's physical size
    double screen_height_mm = 0;
    double viewing_distance_mm = 0;
    StimulusPlacement placement = StimulusPlacement::centre;
};

// True when all five numbers are finite and > 0; sizes in degrees exist only then.
bool viewing_geometry_is_set(const ViewingGeometry& geometry);

// How many screen pixels one degree spans horizontally, centred on the
// screen's centre: 2·D·tan(0.5°) in pixels of the screen's width.
double pixels_per_degree_at_centre(const ViewingGeometry& geometry);

// One stimulus on the screen, fixed once per file. A stimulus point (x, y)
// lands at (ox + s·x, oy + s·y) screen px with ox = (screen_width_px − s·Width)/2,
// oy likewise, s = 1 for "centre". From the screen's centre and in mm that is
//   X = (ox + s·x − screen_width_px/2)·screen_width_mm/screen_width_px
//     = (x − Width/2)·x_mm_per_px,
// Y likewise with the heights; the second form is the one computed, since it
// does not cancel against the screen's half-width.
struct ScreenMapping {
    double scale = 1;        // s
    double offset_x = 0;     // ox, in screen px
    double offset_y = 0;     // oy
    double x_mm_per_px = 0;  // s·screen_width_mm/screen_width_px: mm per stimulus pixel
    double y_mm_per_px = 0;
    double stimulus_width = 0;  // the file's "Media" "Width" and "Height"
    double stimulus_height = 0;
    double distance_mm = 0;  // D
};

// With "fit", s = min(screen_width_px/Width, screen_height_px/Height): a Width
// of 0 leaves s to the heights, and Width and Height both 0 make it infinite,
// so that every figure made with it is NaN.
ScreenMapping screen_mapping(const ViewingGeometry& geometry, double stimulus_width, double stimulus_height);

// (X, Y): a stimulus point in mm from the screen's centre.
Vertex screen_position_mm(const ScreenMapping& mapping, Vertex stimulus_point);

struct VisualAngle {
    double width_deg = 0;         // deg(atan(Xmax/D) − atan(Xmin/D)) over the vertices
    double height_deg = 0;        // likewise with Y
    double solid_angle_deg2 = 0;  // steradians × (180/π)²
};

// The three figures of one polygon. The solid angle is the absolute value of
// the sum of the signed solid angles of the fan triangles (v0, vi, vi+1), the
// same winding rule as the shoelace area; fewer than three vertices give 0, no
// vertices 0 for all three. For a polygon that does not cross itself it is
// exact to 1e-9 (or to the smallest normal double, where the figure itself
// underflows) for any finite distance and vertices, wherever it starts (the
// fan is taken from the vertex nearest the screen's centre when the first
// lies far beyond it). A non-finite distance, a vertex that maps to a
// non-finite point, or two vertices further apart than the double range
// holds, make all three NaN: no figure rather than a wrong one. Linear in the
// vertex count, and allocates nothing.
VisualAngle polygon_visual_angle(std::span<const Vertex> vertices, const ScreenMapping& mapping);

// The stimulus rectangle (0, 0)–(Width, Height) by the same rules.
VisualAngle stimulus_visual_angle(const ScreenMapping& mapping);

}  // namespace qo
