#pragma once
// Pure geometry and imaging helpers of the preview. No widgets: tested headless.

#include <QColor>
#include <QImage>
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
// Display size: integer parts of orig * scale.
QSize display_size(int orig_w, int orig_h, double scale);

// The twelve points of a rounded rectangle around (x1-pad, y1-pad, x2+pad, y2+pad).
std::array<QPointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2,
                                            double pad = 2, double radius = 5);
// A closed point list smoothed with quadratic splines (each point the control
// point of a curve between the midpoints of its neighbouring edges).
QPainterPath smoothed_polygon_path(const std::vector<QPointF>& points);

// Corner radius of an exported label box: max(0, min(radius, trunc(min(w, h) / 2))).
int roundrect_radius(int x1, int y1, int x2, int y2, int radius);

// Colour text ("red", "#1a2b3c") to a colour; an unknown name gives an invalid QColor.
QColor resolve_colour(const QString& text);

// Decodes a stimulus image (PNG, JPEG, BMP, GIF) to RGBA. Large images up to a
// sane bound are allowed. Throws std::runtime_error with the reason.
QImage load_stimulus_image(const QString& path);

// Lanczos-3 resampling of an RGBA image to `size`.
QImage lanczos_resize(const QImage& image, QSize size);

}  // namespace qo
