#pragma once
// Pure geometry and imaging helpers of the preview. No widgets: tested headless.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QSize>
#include <QString>
#include <array>
#include <vector>

namespace qo {

// Label padding: max(3, integer part of font_size * 0.45).
int label_pad(double font_size);

// The area a picture may fill in a preview window of the given size:
// (max(600, width - 80), max(400, height - 180)).
QSize available_area(int window_width, int window_height);

// Opening scale: 1.0 unless the image exceeds the available area, then the
// smaller of the two ratios.
double initial_scale(int orig_w, int orig_h, QSize available);
// "Fit to Window": the smallest of the two ratios and 1.0.
double fit_scale(int orig_w, int orig_h, QSize available);
// Display size: integer parts of orig * scale, but never below 1 x 1, so a
// very thin image still has a picture to show.
QSize display_size(int orig_w, int orig_h, double scale);

// The twelve points of a rounded rectangle around (x1-pad, y1-pad, x2+pad, y2+pad).
std::array<QPointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2, double pad = 2,
                                            double radius = 5);
// A closed point list smoothed with quadratic splines (each point the control
// point of a curve between the midpoints of its neighbouring edges).
QPainterPath smoothed_polygon_path(const std::vector<QPointF>& points);

// Colour text to an opaque colour: "#rrggbb" or a colour name QColor knows
// (the SVG/X11 names, case and spaces ignored: "red", "Light Blue").
// Anything else, "transparent" included, gives an invalid QColor.
QColor resolve_colour(const QString& text);
// resolve_colour, or `fallback` when the text names no colour.
QColor resolve_colour_or(const QString& text, const QColor& fallback);

}  // namespace qo
