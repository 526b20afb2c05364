/*
 * Turns overlay AOIs into accuracy margin bands and chooses how to draw them. accuracy_margins_for
 * copies each AOI's points into Vertex lists, runs the accuracy check and the margin computation
 * over them, and converts the resulting rings back to QPointF. margin_path, margin_brush and
 * margin_pen then render those rings at a canvas's factors.
 */
#include "accuracy_overlay.h"

#include <QPolygonF>
#include <string>

#include "accuracy_check.h"

namespace qo {

std::vector<AccuracyMargin> accuracy_margins_for(const std::vector<OverlayAoi>& aois, double media_width,
                                                 double media_height, const ViewingGeometry& geometry,
                                                 double accuracy_deg) {
    // When the check does not run there are no margins at all, not one empty margin per AOI.
    if (!accuracy_check_runs(accuracy_deg, geometry)) return {};
    const ScreenMapping mapping = screen_mapping(geometry, media_width, media_height);
    std::vector<std::vector<Vertex>> polygons;
    std::vector<std::string> names;
    polygons.reserve(aois.size());
    names.reserve(aois.size());
    for (const OverlayAoi& aoi : aois) {
        std::vector<Vertex>& polygon = polygons.emplace_back();
        polygon.reserve(aoi.source.size());
        for (const QPointF& p : aoi.source) polygon.push_back({p.x(), p.y()});
        names.push_back(aoi.label.toStdString());
    }
    std::vector<AccuracySubject> subjects;
    subjects.reserve(aois.size());
    // subjects keep the order of aois, so outcomes.aois[i] and bands[i] below both describe
    // aois[i].
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const VisualAngle angle = polygon_visual_angle(polygons[i], mapping);
        subjects.push_back({polygons[i], names[i], angle.width_deg, angle.height_deg});
    }
    const AccuracyOutcomes outcomes = check_accuracy(subjects, geometry, mapping, accuracy_deg);
    const std::vector<MarginRings> bands =
        accuracy_margins(polygons, mapping, accuracy_margin_mm(accuracy_deg, mapping.distance_mm));
    std::vector<AccuracyMargin> out(aois.size());
    for (std::size_t i = 0; i < aois.size(); ++i) {
        // An AOI is flagged when the check left any note on it.
        out[i].flagged = !outcomes.aois[i].check.empty();
        for (const auto& ring : bands[i]) {
            std::vector<QPointF>& points = out[i].rings.emplace_back();
            points.reserve(ring.size());
            for (const Vertex& v : ring) points.emplace_back(v.x, v.y);
        }
    }
    return out;
}

QPainterPath margin_path(const std::vector<std::vector<QPointF>>& rings, double fx, double fy) {
    QPainterPath path;
    // Under even-odd filling, a ring inside another ring is cut out as a hole, so a band drawn
    // with an inner ring leaves the AOI itself unfilled.
    path.setFillRule(Qt::OddEvenFill);
    for (const auto& ring : rings) {
        QPolygonF polygon;
        polygon.reserve(static_cast<qsizetype>(ring.size()));
        for (const QPointF& p : ring) polygon << QPointF(p.x() * fx, p.y() * fy);
        path.addPolygon(polygon);
        path.closeSubpath();
    }
    return path;
}

QBrush margin_brush(const QColor& colour) {
    QColor translucent = colour;
    // Alpha 72 out of 255 is about 28% opaque, so the picture and the AOI still show through the
    // band.
    translucent.setAlpha(72);
    return QBrush(translucent);
}

QPen margin_pen(const QColor& colour, bool flagged, double size_scale) {
    if (!flagged) return QPen(Qt::NoPen);
    // The width scales with size_scale but never drops below one: a scale of 0.25 gives 1.0, and a
    // scale of 2 gives 4.
    QPen pen(colour, std::max(1.0, 2.0 * size_scale), Qt::DashLine, Qt::FlatCap, Qt::MiterJoin);
    // A non-cosmetic pen scales with the view's transform, so the dash keeps its size relative to
    // the band.
    pen.setCosmetic(false);
    return pen;
}

}  // namespace qo
