#include "preview_export.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "atomic_file.h"
#include "preview_geometry.h"
#include "settings_store.h"

namespace qo {

namespace {

// The largest output: 1 GiB of pixels, as for decoded stimuli.
constexpr double kMaxExportBytes = 1024.0 * 1024.0 * 1024.0;

// Truncation toward zero, clamped so far-off coordinates cannot overflow an int.
int trunc_int(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

// An integer setting as int. A hand-edited value of the wrong kind (text, a
// decimal) reads as the key's default, as it does on the canvas.
int setting_whole(const IntSetting& key) {
    return static_cast<int>(std::clamp<std::int64_t>(setting(key), INT_MIN, INT_MAX));
}

// The text's box as drawn from (0, 0): horizontally the pen's advance joined
// with any ink beyond it, vertically the ink.
std::pair<double, double> measure_text(const QFontMetrics& metrics, const QString& text) {
    const QRect ink = metrics.tightBoundingRect(text);
    if (!ink.isValid()) return {0, 0};
    const int left = std::min(0, ink.left());
    const int right = std::max(metrics.horizontalAdvance(text), ink.left() + ink.width());
    return {right - left, ink.height()};
}

QPolygonF shifted_polygon(const std::vector<QPointF>& points, QPointF shift) {
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(points.size()));
    for (const QPointF& p : points) polygon << p + shift;
    return polygon;
}

}  // namespace

ExportStyle export_style_from_settings() {
    ExportStyle style;
    style.font_family = QString::fromStdString(setting(kLabelFontFamily));
    style.font_size = setting_whole(kLabelFontSize);
    style.line_width = setting_whole(kLineWidth);
    style.label_bg_color = QString::fromStdString(setting(kLabelBgColor));
    style.label_font_color = QString::fromStdString(setting(kLabelFontColor));
    return style;
}

bool export_is_png(const QString& path) {
    // The extension is what follows the last dot of the file name; a leading
    // dot (".png" alone) names a hidden file without extension.
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return false;
    return name.mid(dot).toLower() == u".png";
}

QFont export_label_font(const QString& family, int pixel_size) {
    QFont font(family);
    font.setPixelSize(std::max(1, pixel_size));
    font.setWeight(QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void pil_roundrect(QPainter& painter, int x1, int y1, int x2, int y2, int radius, const QColor& fill) {
    if (x2 < x1 || y2 < y1) return;
    const int r = roundrect_radius(x1, y1, x2, y2, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Shapes overlap at the corners; writing the colour keeps a translucent fill even.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Boxes are inclusive: (x1, y1, x2, y2) paints x2 and y2 too.
    painter.drawRect(QRectF(x1 + r, y1, (x2 - r) - (x1 + r) + 1, y2 - y1 + 1));
    painter.drawRect(QRectF(x1, y1 + r, x2 - x1 + 1, (y2 - r) - (y1 + r) + 1));
    if (r > 0) {
        const double d = 2 * r + 1;
        constexpr int quarter = 90 * 16;
        painter.drawPie(QRectF(x1, y1, d, d), 1 * quarter, quarter);
        painter.drawPie(QRectF(x2 - 2 * r, y1, d, d), 0, quarter);
        painter.drawPie(QRectF(x1, y2 - 2 * r, d, d), 2 * quarter, quarter);
        painter.drawPie(QRectF(x2 - 2 * r, y2 - 2 * r, d, d), 3 * quarter, quarter);
    }
    painter.restore();
}

QImage render_export(const ExportScene& scene, const ExportStyle& style, bool png) {
    const QRectF& bounds = scene.items_bounds;
    const int width = std::max(1, trunc_int(bounds.width()));
    const int height = std::max(1, trunc_int(bounds.height()));
    // Labels dragged far away stretch the bounds; refuse what no picture needs
    // rather than exhaust memory.
    if (static_cast<double>(width) * height * 4 > kMaxExportBytes)
        throw std::runtime_error(
            QString("Image too large (%1 x %2 pixels)").arg(width).arg(height).toStdString());
    QImage out(width, height, png ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull())
        throw std::runtime_error(
            QString("Not enough memory for a %1 x %2 image").arg(width).arg(height).toStdString());
    out.fill(png ? QColor(0, 0, 0, 0) : QColor(0, 0, 0));

    const QPointF shift(-bounds.left(), -bounds.top());
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    if (!scene.picture.isNull()) {
        const QPoint at(trunc_int(scene.picture_pos.x() + shift.x()),
                        trunc_int(scene.picture_pos.y() + shift.y()));
        // PNG: over a transparent start, source-over leaves the picture's own
        // pixels and alpha. JPEG: the colour channels only, alpha dropped.
        if (png)
            painter.drawImage(at, scene.picture);
        else
            painter.drawImage(at, scene.picture.convertToFormat(QImage::Format_RGBX8888));
    }

    const QColor aoi = resolve_colour_or(scene.aoi_color, QColor(Qt::red));
    QColor translucent = aoi;
    translucent.setAlpha(128);
    const QPen outline(aoi, std::max(1, scene.aoi_width), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    for (const auto& points : scene.polygons) {
        if (points.empty()) continue;
        const QPolygonF polygon = shifted_polygon(points, shift);
        if (png && scene.fill_enabled) {
            // Source-over straight onto the output equals compositing a layer
            // per polygon, so overlapping fills build up without full-size layers.
            painter.setPen(Qt::NoPen);
            painter.setBrush(translucent);
            painter.drawPolygon(polygon, Qt::OddEvenFill);
        }
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(polygon);
    }

    const QFont font = export_label_font(style.font_family, style.font_size);
    const QFontMetrics metrics(font);
    const QColor background = resolve_colour_or(style.label_bg_color, QColor(Qt::white));
    const QColor text_colour = resolve_colour_or(style.label_font_color, QColor(Qt::blue));
    const QPen leader(aoi, std::max(1, style.line_width), Qt::SolidLine, Qt::FlatCap);
    painter.setFont(font);
    for (const ExportLabel& label : scene.labels) {
        const double tx = label.text_pos.x() + shift.x();
        const double ty = label.text_pos.y() + shift.y();
        const auto [tw, th] = measure_text(metrics, label.text);

        if (label.leader_line) {
            painter.setPen(leader);
            painter.drawLine(label.leader_line->translated(shift));
        }
        pil_roundrect(painter, trunc_int(tx - tw / 2 - scene.pad), trunc_int(ty - th / 2 - scene.pad),
                      trunc_int(tx + tw / 2 + scene.pad), trunc_int(ty + th / 2 + scene.pad), 6, background);
        // The origin is the top of the text line: its baseline lies one ascent below.
        painter.setPen(text_colour);
        painter.drawText(QPoint(trunc_int(tx - tw / 2), trunc_int(ty - th / 2) + metrics.ascent()),
                         label.text);
    }
    painter.end();
    return out;
}

void save_export(const QImage& image, const QString& path, bool png) {
    // Reserved first, so a folder that cannot be written to fails before the encoding work.
    AtomicFile file(std::filesystem::path(QFile::encodeName(path).toStdString()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, png ? "png" : "jpeg");
    // For PNG the quality picks the zlib level: 80 gives level 1, about four
    // times faster to encode than the default level at a quarter larger files.
    writer.setQuality(png ? 80 : 95);
    const QImage encoded = png || image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
    if (!writer.write(encoded)) throw std::runtime_error(writer.errorString().toStdString());
    file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    file.commit();
}

}  // namespace qo
