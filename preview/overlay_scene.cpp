#include "overlay_scene.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "label_layout.h"
#include "number_text.h"
#include "preview_geometry.h"
#include "preview_style.h"
#include "settings_store.h"

namespace qo {

namespace {

QString setting_qtext(const TextSetting& key) { return QString::fromStdString(setting(key)); }

// A colour setting as the canvas draws it: a name it cannot draw falls back to
// the row's default rather than failing the whole preview.
QColor setting_colour(const TextSetting& key) {
    return resolve_colour_or(setting_qtext(key),
                             QColor(QString::fromUtf8(key.fallback.data(), key.fallback.size())));
}

QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The bounding box a canvas polygon item reports: the outline's stroke, or the
// bare polygon for an outline of width 0.
QRectF outlined_polygon_bounds(const QPolygonF& polygon, const QPen& pen) {
    if (pen.style() == Qt::NoPen || pen.widthF() == 0.0) return polygon.boundingRect();
    QPainterPath path;
    path.addPolygon(polygon);
    QPainterPathStroker stroker;
    stroker.setCapStyle(pen.capStyle());
    stroker.setWidth(pen.widthF());
    stroker.setJoinStyle(pen.joinStyle());
    stroker.setMiterLimit(pen.miterLimit());
    QPainterPath shape = stroker.createStroke(path);
    shape.addPath(path);
    return shape.controlPointRect();
}

// The box a label's background item reports when its text, of box `text_box`
// around (0, 0), is centred on `text_pos` and the item itself stands at
// `item_pos`: its points are kept relative to the item, as the canvas keeps them.
QRectF label_background_box(const QRectF& text_box, QPointF text_pos, QPointF item_pos, int pad) {
    auto corners = label_background_points(text_box, text_pos, pad);
    for (QPointF& p : corners) p -= item_pos;
    return smoothed_polygon_path({corners.begin(), corners.end()}).controlPointRect().translated(item_pos);
}

}  // namespace

OverlayStyle overlay_style_from_settings() {
    OverlayStyle style;
    style.fill_enabled = setting(kAoiFill);
    style.aoi_color_text = setting_qtext(kAoiLineColor);
    style.aoi_color = setting_colour(kAoiLineColor);
    style.aoi_width = static_cast<int>(setting_clamped(kAoiLineWidth));
    style.aoi_dashed = outline_dashed(setting(kAoiLineStyle));
    style.color_mode = aoi_color_mode(setting(kAoiColorMode));

    const LabelFontSetting label_font = label_font_setting();
    style.label_font = qo::label_font(label_font.family, label_font.size, label_font.bold);
    style.label_color = setting_colour(kLabelFontColor);
    style.pad = label_font.pad;
    return style;
}

QPen outline_pen(const QColor& colour, int width, bool dashed) {
    QPen pen(colour);
    pen.setWidth(width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    if (dashed) {
        const double unit = std::max(1, width);
        pen.setDashPattern({2.0 / unit, 2.0 / unit});
    }
    return pen;
}

bool needs_leader_line(QPointF anchor, QPointF centre) {
    const double dx = centre.x() - anchor.x();
    const double dy = centre.y() - anchor.y();
    return std::sqrt(dx * dx + dy * dy) > 10;
}

QPen leader_line_pen(const QColor& colour) {
    return outline_pen(colour, static_cast<int>(setting_clamped(kLineWidth)),
                       leader_line_dashed(setting(kLineStyle)));
}

QColor label_background_from_settings() { return setting_colour(kLabelBgColor); }

QString label_text_for(const std::optional<AoiName>& name) {
    return name ? QString::fromStdString(aoi_name_text(*name)) : QString("Unnamed");
}

QRectF label_text_box(const QFont& font, const QString& text, const QPaintDevice* device) {
    if (text.isEmpty()) return {};
    const QSizeF size = (device ? QFontMetricsF(font, device) : QFontMetricsF(font)).size(0, text);
    return QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height());
}

std::array<QPointF, 12> label_background_points(const QRectF& text_box, QPointF text_pos, double pad,
                                                double radius) {
    const QRectF box = text_box.isNull() ? QRectF(text_pos, text_pos) : text_box.translated(text_pos);
    return rounded_rect_points(box.left(), box.top(), box.right(), box.bottom(), pad, radius);
}

void paint_label_background(QPainter& painter, const std::array<QPointF, 12>& points, const QColor& fill,
                            const std::optional<QColor>& border, double border_width) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(border.value_or(fill));
    painter.drawPath(smoothed_polygon_path({points.begin(), points.end()}));
    if (border) {
        // The border lies inside the box, which keeps its size, bounds and hit
        // area: the box in the border's colour, then the fill over it with each
        // side moved in by the width (its corners' radius shrinks by as much).
        // Two plain fills, so no output format needs clipping.
        const QPointF top_left = points[11], bottom_right = points[5];
        if (bottom_right.x() - top_left.x() > 2 * border_width &&
            bottom_right.y() - top_left.y() > 2 * border_width) {
            static constexpr int kSide[12][2] = {{0, 1},  {0, 1},  {-1, 1}, {-1, 0}, {-1, 0}, {-1, -1},
                                                 {0, -1}, {0, -1}, {1, -1}, {1, 0},  {1, 0},  {1, 1}};
            std::vector<QPointF> inner(points.begin(), points.end());
            for (std::size_t i = 0; i < inner.size(); ++i)
                inner[i] += QPointF(kSide[i][0], kSide[i][1]) * border_width;
            painter.setBrush(fill);
            painter.drawPath(smoothed_polygon_path(inner));
        }
    }
    painter.restore();
}

std::vector<OverlayAoi> overlay_aois(const AoiDocument& document, double fx, double fy, AoiColorMode mode,
                                     std::size_t key_frame) {
    std::vector<OverlayAoi> out;
    std::size_t colour_index = 0;  // the AOI's place among those the first frame draws
    for (const DocumentAoi& aoi : document.aois) {
        // Unlike the analysis, which needs a name for its row, the picture shows
        // every polygon: one without a name is labelled "Unnamed".
        if (aoi.shape != AoiShape::polygon || document.first_vertices(aoi).empty()) continue;
        const std::size_t colour = colour_index++;
        if (key_frame >= aoi.frame_count) continue;
        const KeyFrame& frame = document.key_frames(aoi)[key_frame];
        if (key_frame > 0 && !frame.has_vertices()) continue;
        const std::span<const Vertex> vertices = document.frame_vertices(frame);
        OverlayAoi shape;
        shape.source.reserve(vertices.size());
        shape.points.reserve(static_cast<qsizetype>(vertices.size()));
        double sum_x = 0, sum_y = 0;
        for (const Vertex& vertex : vertices) {
            shape.source.emplace_back(vertex.x, vertex.y);
            const QPointF point(vertex.x * fx, vertex.y * fy);
            shape.points.append(point);
            sum_x += point.x();
            sum_y += point.y();
        }
        shape.anchor = QPointF(sum_x / shape.points.size(), sum_y / shape.points.size());
        shape.label = label_text_for(aoi.name);
        std::optional<QString> color_text;
        if (aoi.colour) color_text = QString::fromStdString(*aoi.colour);
        shape.own_colour = aoi_own_colour(mode, colour, color_text);
        out.push_back(std::move(shape));
    }
    return out;
}

QString key_frame_caption(const AoiDocument& document, std::size_t key_frame) {
    QString text = QString("Key frame %1 of %2").arg(key_frame + 1).arg(document.most_key_frames());
    std::optional<double> least, most;
    for (const DocumentAoi& aoi : document.aois) {
        if (key_frame >= aoi.frame_count) continue;
        const std::optional<double> seconds = document.key_frames(aoi)[key_frame].seconds;
        if (!seconds) continue;
        least = least ? std::min(*least, *seconds) : *seconds;
        most = most ? std::max(*most, *seconds) : *seconds;
    }
    if (least) {
        text += QString::fromUtf8(" \u00b7 ") + QString::fromStdString(number_text(*least));
        if (*most != *least) text += QString::fromUtf8("\u2013") + QString::fromStdString(number_text(*most));
        text += " s";
    }
    return text;
}

double media_dimension(const MediaSide& side, int image_size) {
    return side.value && *side.value != 0 ? *side.value : image_size;
}

QString find_stimulus(const AoiDocument& document) {
    const std::filesystem::path file = stimulus_file(document);
    return file.empty() ? QString() : path_text(file);
}

ExportScene fresh_export_scene(const AoiDocument& document, const QImage& picture, const OverlayStyle& style,
                               bool arrange) {
    ExportScene scene;
    scene.picture = picture;
    scene.picture_pos = QPointF(0, 0);
    scene.fill_enabled = style.fill_enabled;
    scene.aoi_color = style.aoi_color_text;
    scene.aoi_width = style.aoi_width;
    // At scale 1.0 the export at the stimulus's own size is this same scene.

    // Bounds united as the canvas unites its items' boxes: boxes without area add nothing.
    QRectF bounds(QPointF(0, 0), picture.size());
    const double fx = picture.width() / media_dimension(document.media_width, picture.width());
    const double fy = picture.height() / media_dimension(document.media_height, picture.height());
    // Per label, its text's box around (0, 0) and its background's box on the canvas.
    std::vector<QRectF> text_boxes, background_boxes;
    for (OverlayAoi& aoi : overlay_aois(document, fx, fy, style.color_mode)) {
        const QPen pen =
            outline_pen(aoi.own_colour.value_or(style.aoi_color), style.aoi_width, style.aoi_dashed);
        bounds |= outlined_polygon_bounds(aoi.points, pen);
        text_boxes.push_back(label_text_box(style.label_font, aoi.label));
        background_boxes.push_back(
            label_background_box(text_boxes.back(), aoi.anchor, QPointF(0, 0), style.pad));
        scene.polygons.push_back({{aoi.points.begin(), aoi.points.end()}, aoi.own_colour});
        scene.labels.push_back(ExportLabel{aoi.anchor, aoi.label, std::nullopt, aoi.own_colour});
    }
    if (arrange) {
        std::vector<LayoutLabel> input;
        input.reserve(scene.labels.size());
        for (std::size_t i = 0; i < scene.labels.size(); ++i)
            input.push_back({scene.labels[i].text_pos, background_boxes[i].size()});
        const LabelLayout layout = qo::arrange_labels(input, QRectF(QPointF(0, 0), picture.size()));
        for (std::size_t i = 0; i < scene.labels.size(); ++i) {
            // As the canvas moves a label: text and background by the same step,
            // the background then refitted around the text.
            ExportLabel& label = scene.labels[i];
            const QPointF anchor = label.text_pos;
            const QPointF step = layout.centres[i] - background_boxes[i].center();
            label.text_pos += step;
            background_boxes[i] = text_boxes[i].isNull()
                                      ? background_boxes[i].translated(step)
                                      : label_background_box(text_boxes[i], label.text_pos, step, style.pad);
            if (needs_leader_line(anchor, label.text_pos)) {
                label.leader_line = QLineF(anchor, label.text_pos);
                bounds |= outlined_polygon_bounds(QPolygonF({anchor, label.text_pos}),
                                                  leader_line_pen(label.colour.value_or(style.aoi_color)));
            }
        }
    }
    for (std::size_t i = 0; i < scene.labels.size(); ++i) {
        bounds |= background_boxes[i];
        bounds |= text_boxes[i].translated(scene.labels[i].text_pos);
    }
    scene.items_bounds = bounds;
    return scene;
}

}  // namespace qo
