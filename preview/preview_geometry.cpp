/*
 * Pure, stateless helpers that turn settings, window sizes and point lists into what the preview
 * draws: label padding, the area a picture may fill, the opening and fit scales, a display size of
 * at least one pixel per side, the points of a padded rounded box, a spline-smoothed closed
 * outline, and colour text read as an opaque QColor. A caller takes available_area first, then a
 * scale from it, then display_size for that scale.
 */
#include "preview_geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace qo {

namespace {

QPointF midpoint(const QPointF& a, const QPointF& b) { return (a + b) / 2.0; }

}  // namespace

int label_pad(double font_size) {
    // The integer part is taken before the floor of 3 applies: size 10 gives 4.5, so 4; size 6
    // gives 2.7, so 2, which the floor raises to 3. The 1e9 cap keeps the cast within int range.
    const double scaled = std::trunc(font_size * 0.45);
    return scaled > 3 ? static_cast<int>(std::min(scaled, 1e9)) : 3;
}

QSize available_area(int window_width, int window_height) {
    // The floors can exceed the window: a 1920 x 1080 window gives 1840 x 900, but a 500 x 300
    // window still gives 600 x 400.
    return {std::max(600, window_width - 80), std::max(400, window_height - 180)};
}

double initial_scale(int orig_w, int orig_h, QSize available) {
    // A zero or negative side would divide by zero below, so the picture is then shown unscaled.
    if (orig_w <= 0 || orig_h <= 0) return 1.0;
    // A 4000 x 2000 image in 1840 x 900 gives ratios 0.46 and 0.45, so 0.45; an image that fits on
    // both sides keeps 1.0.
    if (orig_w > available.width() || orig_h > available.height())
        return std::min(static_cast<double>(available.width()) / orig_w,
                        static_cast<double>(available.height()) / orig_h);
    return 1.0;
}

double fit_scale(int orig_w, int orig_h, QSize available) {
    if (orig_w <= 0 || orig_h <= 0) return 1.0;
    // The 1.0 cap means a picture smaller than the area is never enlarged.
    return std::min({static_cast<double>(available.width()) / orig_w,
                     static_cast<double>(available.height()) / orig_h, 1.0});
}

QSize display_size(int orig_w, int orig_h, double scale) {
    const auto side = [scale](int orig) {
        // A side 3 pixels long at scale 0.2 gives 0.6, truncated to 0, and is then raised to 1.
        const double v = std::trunc(orig * scale);
        return v < 1 ? 1 : static_cast<int>(std::min(v, 1e9));
    };
    return {side(orig_w), side(orig_h)};
}

std::array<QPointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2, double pad,
                                            double radius) {
    // The pad widens the box on every side. The radius is not limited to half the box's size.
    const double X1 = x1 - pad, Y1 = y1 - pad, X2 = x2 + pad, Y2 = y2 + pad, r = radius;
    // The points run round the box from the top edge, right side, bottom edge and left side,
    // ending on the top-left corner; each corner point lies between two points r away from it
    // along its two edges.
    return {QPointF(X1 + r, Y1), QPointF(X2 - r, Y1), QPointF(X2, Y1),     QPointF(X2, Y1 + r),
            QPointF(X2, Y2 - r), QPointF(X2, Y2),     QPointF(X2 - r, Y2), QPointF(X1 + r, Y2),
            QPointF(X1, Y2),     QPointF(X1, Y2 - r), QPointF(X1, Y1 + r), QPointF(X1, Y1)};
}

QPainterPath smoothed_polygon_path(const std::vector<QPointF>& points) {
    QPainterPath path;
    const std::size_t n = points.size();
    if (n == 0) return path;
    // Starting at the midpoint of the closing edge lets the last curve end where the first began.
    // One point gives a degenerate path of zero length.
    path.moveTo(midpoint(points[n - 1], points[0]));
    // Each point is the control point of a curve ending at the midpoint of the edge to the next
    // point; the modulo makes the last point's edge lead back to the first.
    for (std::size_t i = 0; i < n; ++i) path.quadTo(points[i], midpoint(points[i], points[(i + 1) % n]));
    path.closeSubpath();
    return path;
}

QColor resolve_colour(const QString& text) {
    if (text.startsWith(u'#')) {
        // Only exactly six hex digits pass, so short or eight-digit forms that QColor::fromString
        // would also read are rejected.
        if (text.size() != 7) return {};
        for (qsizetype i = 1; i < 7; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i].toLatin1()))) return {};
        return QColor::fromString(text);
    }
    // QColor also knows "transparent", which is not a colour a label or outline can have.
    if (text.trimmed().compare(u"transparent", Qt::CaseInsensitive) == 0) return {};
    QColor colour = QColor::fromString(text);
    // Alpha is forced to 255 so any name QColor reads gives an opaque colour.
    if (colour.isValid()) colour.setAlpha(255);
    return colour;
}

QColor resolve_colour_or(const QString& text, const QColor& fallback) {
    const QColor colour = resolve_colour(text);
    return colour.isValid() ? colour : fallback;
}

}  // namespace qo
