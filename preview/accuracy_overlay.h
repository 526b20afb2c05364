#pragma once
// The accuracy margins a preview can show: each AOI grown by the tracker's
// accuracy on the screen, as a translucent band, and whether the accuracy
// check flagged the AOI. Computed once per preview, in AOI coordinates.

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <vector>

#include "overlay_scene.h"
#include "visual_angle.h"

class QPainter;

namespace qo {

struct AccuracyMargin {
    std::vector<std::vector<QPointF>> rings;  // AOI coordinates, filled by the even-odd rule
    bool flagged = false;                     // the AOI has an "Accuracy Check" note
};

// The margins of `aois` (overlay_aois at factors 1, so `source` holds AOI
// coordinates), one per AOI in order, for a stimulus of `media_width` x
// `media_height` placed on the screen by `geometry`. Empty when the check
// does not run (accuracy_check_runs). Throws GeometryError when GEOS fails.
std::vector<AccuracyMargin> accuracy_margins_for(const std::vector<OverlayAoi>& aois, double media_width,
                                                 double media_height, const ViewingGeometry& geometry,
                                                 double accuracy_deg);

// A margin's band at the canvas's factors.
QPainterPath margin_path(const std::vector<std::vector<QPointF>>& rings, double fx, double fy);

// How a band is drawn, on the canvas and in every export: filled translucent
// in its AOI's colour; a flagged AOI's band also outlined, dashed.
QBrush margin_brush(const QColor& colour);
QPen margin_pen(const QColor& colour, bool flagged, double size_scale = 1.0);

}  // namespace qo
