#include "preview_export.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPolygonF>
#include <QRegularExpression>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "accuracy_overlay.h"
#include "atomic_file.h"
#include "overlay_scene.h"
#include "preview_geometry.h"
#include "preview_style.h"
#include "run_time.h"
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

// A length of the canvas at the export's size_scale, rounded.
int scaled(int length, double size_scale) { return trunc_int(std::round(length * size_scale)); }
// A width or font size: below 1 drawn at 1, then scaled.
int scaled_size(int size, double size_scale) { return std::max(1, scaled(std::max(1, size), size_scale)); }

QPolygonF shifted_polygon(const std::vector<QPointF>& points, QPointF shift) {
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(points.size()));
    for (const QPointF& p : points) polygon << p + shift;
    return polygon;
}

QSize output_size(const QRectF& bounds) {
    return {std::max(1, trunc_int(bounds.width())), std::max(1, trunc_int(bounds.height()))};
}

// Raster output draws hard edges, as the canvas does; vector output gets the
// same shapes, which a viewer draws at any zoom.
enum class Surface { png, jpeg, vector };

// One drawing for every format: PNG and the vector formats keep the picture's
// alpha and fill the polygons; JPEG takes the picture's colour channels only.
void paint_scene(QPainter& painter, const ExportScene& scene, const ExportStyle& style, Surface surface) {
    const bool jpeg = surface == Surface::jpeg;
    const double k = scene.size_scale;
    const QPointF shift(-scene.items_bounds.left(), -scene.items_bounds.top());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Vector output embeds the picture as it is, never recompressed as JPEG.
    painter.setRenderHint(QPainter::LosslessImageRendering, true);

    if (!scene.picture.isNull()) {
        const QPoint at(trunc_int(scene.picture_pos.x() + shift.x()),
                        trunc_int(scene.picture_pos.y() + shift.y()));
        // PNG: over a transparent start, source-over leaves the picture's own
        // pixels and alpha. JPEG: the colour channels only, alpha dropped.
        // Vector formats scale the stimulus itself into the picture's place, so
        // a reader can zoom in to its own pixels.
        if (surface == Surface::vector && !scene.source_picture.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(at, QSizeF(scene.picture.size())), scene.source_picture);
        } else if (!jpeg)
            painter.drawImage(at, scene.picture);
        else
            painter.drawImage(at, scene.picture.convertToFormat(QImage::Format_RGBX8888));
    }

    const QColor aoi = resolve_colour_or(scene.aoi_color, QColor(Qt::red));
    // Margins lie under every outline, in every format: they are no AOI fill.
    for (const ExportMargin& margin : scene.margins) {
        const QColor colour = margin.colour.value_or(aoi);
        painter.setBrush(margin_brush(colour));
        painter.setPen(margin_pen(colour, margin.flagged, k));
        painter.drawPath(margin_path(margin.rings, 1, 1).translated(shift));
    }
    const int outline_width = scaled_size(scene.aoi_width, k);
    for (const ExportPolygon& aoi_polygon : scene.polygons) {
        if (aoi_polygon.points.empty()) continue;
        const QColor colour = aoi_polygon.colour.value_or(aoi);
        const QPolygonF polygon = shifted_polygon(aoi_polygon.points, shift);
        if (!jpeg && scene.fill_enabled) {
            // Source-over straight onto the output equals compositing a layer
            // per polygon, so overlapping fills build up without full-size layers.
            // The canvas's stipple has no raster twin: fills are 50 % alpha here.
            QColor translucent = colour;
            translucent.setAlpha(128);
            painter.setPen(Qt::NoPen);
            painter.setBrush(translucent);
            painter.drawPolygon(polygon, Qt::OddEvenFill);
        }
        // Always solid: the raster library draws no dashes ("aoi_line_style" stays on the canvas).
        painter.setPen(QPen(colour, outline_width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(polygon);
    }

    // The canvas's font, box and border, scaled alike, so a figure shows the labels
    // as the preview did. Points count at the device's own DPI (a PDF page counts
    // 72 to the inch); converted from the DPI the canvas measures at, which a new
    // image takes as its own, the text keeps its size in output pixels.
    const double canvas_dpi = QImage(1, 1, QImage::Format_ARGB32).logicalDpiY();
    const QPaintDevice* device = painter.device();
    const QFont font = label_font(
        style.font_family, std::max(1, style.font_size) * k * canvas_dpi / device->logicalDpiY(), style.bold);
    const double pad = style.pad * k;
    const double radius = kLabelCornerRadius * k;
    const double border_width = kLabelBorderWidth * k;
    const QColor background = resolve_colour_or(style.label_bg_color, QColor(Qt::white));
    const QColor text_colour = resolve_colour_or(style.label_font_color, QColor(Qt::blue));
    const int leader_width = scaled_size(style.line_width, k);
    painter.setFont(font);
    for (const ExportLabel& label : scene.labels) {
        if (label.leader_line) {
            // Always solid, as outlines ("line_style" stays on the canvas).
            painter.setPen(QPen(label.colour.value_or(aoi), leader_width, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(label.leader_line->translated(shift));
        }
        const QPointF centre = label.text_pos + shift;
        const QRectF text_box = label_text_box(font, label.text, device);
        paint_label_background(painter, label_background_points(text_box, centre, pad, radius), background,
                               label.colour, border_width);
        if (label.text.isEmpty()) continue;
        painter.setPen(text_colour);
        painter.drawText(text_box.translated(centre), Qt::AlignLeft | Qt::AlignTop, label.text);
    }
}

QByteArray encode_image(const QImage& image, bool png) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, png ? "png" : "jpeg");
    // For PNG the quality picks the zlib level: 80 gives level 1, about four
    // times faster to encode than the default level at a quarter larger files.
    writer.setQuality(png ? 80 : 95);
    const QImage encoded = png || image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
    if (!writer.write(encoded)) throw std::runtime_error(writer.errorString().toStdString());
    return bytes;
}

// Qt's SVG generator writes a closed polygon as an open path that returns to
// its start, so viewers put line caps there and leave a notch at the first
// corner. Each subpath that ends where it began is closed with "Z" (in place
// of a returning line), which joins that corner like the others.
QString close_subpath_data(const QString& d) {
    QString out;
    out.reserve(d.size() + 8);
    for (QString subpath : d.split(u'M', Qt::SkipEmptyParts)) {
        subpath = subpath.trimmed();
        const QString first = subpath.section(u' ', 0, 0);
        const qsizetype last_space = subpath.lastIndexOf(u' ');
        QString last = subpath.mid(last_space + 1);
        const bool line = last.startsWith(u'L');
        if (line) last.remove(0, 1);
        if (!out.isEmpty()) out += u' ';
        out += u'M';
        if (last_space < 0 || last != first) {
            out += subpath;
        } else {
            out += line ? subpath.left(last_space) : subpath;
            out += QStringLiteral(" Z");
        }
    }
    return out;
}

QByteArray close_returning_subpaths(const QByteArray& svg) {
    static const QRegularExpression path_data(QStringLiteral(R"re(<path [^>]*? d="([^"]*)")re"));
    const QString text = QString::fromUtf8(svg);
    QString out;
    out.reserve(text.size() + text.size() / 64);
    qsizetype done = 0;
    for (const QRegularExpressionMatch& data : path_data.globalMatch(text)) {
        out += QStringView(text).mid(done, data.capturedStart(1) - done);
        out += close_subpath_data(data.captured(1));
        done = data.capturedEnd(1);
    }
    out += QStringView(text).mid(done);
    return out.toUtf8();
}

// Replaces `path` whole (AtomicFile) with what `encode` makes. Reserved first,
// so a folder that cannot be written to fails before the encoding work.
template <typename Encode>
void replace_file(const QString& path, Encode encode) {
    AtomicFile file(std::filesystem::path(QFile::encodeName(path).toStdString()));
    const QByteArray bytes = encode();
    file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    file.commit();
}

}  // namespace

ExportStyle export_style_from_settings() {
    ExportStyle style;
    const LabelFontSetting font = label_font_setting();
    style.font_family = font.family;
    style.font_size = font.size;
    style.bold = font.bold;
    style.pad = font.pad;
    style.line_width = static_cast<int>(setting_clamped(kLineWidth));
    style.label_bg_color = QString::fromStdString(setting(kLabelBgColor));
    style.label_font_color = QString::fromStdString(setting(kLabelFontColor));
    return style;
}

ExportFormat export_format(const QString& path) {
    // The extension is what follows the last dot of the file name; a leading
    // dot (".png" alone) names a hidden file without extension.
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return ExportFormat::jpeg;
    const QString extension = name.mid(dot).toLower();
    if (extension == u".png") return ExportFormat::png;
    if (extension == u".svg") return ExportFormat::svg;
    if (extension == u".pdf") return ExportFormat::pdf;
    return ExportFormat::jpeg;
}

ExportScene scene_at_original_size(const ExportScene& display, const QImage& original, double display_scale,
                                   std::vector<std::vector<QPointF>> polygons) {
    if (!(display_scale > 0)) throw std::runtime_error("Invalid display scale");
    const double k = 1.0 / display_scale;
    const auto up = [k](QPointF p) { return p * k; };
    ExportScene out = display;
    out.picture = original;
    out.source_picture = QImage();
    out.picture_pos = up(display.picture_pos);
    for (std::size_t i = 0; i < out.polygons.size(); ++i) {
        if (i < polygons.size())
            out.polygons[i].points = std::move(polygons[i]);
        else
            for (QPointF& p : out.polygons[i].points) p = up(p);
    }
    for (ExportMargin& margin : out.margins)
        for (auto& ring : margin.rings)
            for (QPointF& p : ring) p = up(p);
    for (ExportLabel& label : out.labels) {
        label.text_pos = up(label.text_pos);
        if (label.leader_line)
            label.leader_line = QLineF(up(label.leader_line->p1()), up(label.leader_line->p2()));
    }
    // The whole picture at its own size, and whatever lay beyond it on the canvas.
    out.items_bounds = QRectF(up(display.items_bounds.topLeft()), up(display.items_bounds.bottomRight()))
                           .united(QRectF(out.picture_pos, QSizeF(original.size())));
    out.size_scale = display.size_scale * k;
    return out;
}

QImage render_export(const ExportScene& scene, const ExportStyle& style, bool png) {
    const QSize size = output_size(scene.items_bounds);
    // libjpeg's limit, found before drawing: past it its writer only says "Unknown error".
    constexpr int kJpegMaxSide = 65500;
    if (!png && std::max(size.width(), size.height()) > kJpegMaxSide)
        throw std::runtime_error("Image too large for JPEG (" + std::to_string(size.width()) + " x " +
                                 std::to_string(size.height()) + " pixels, at most " +
                                 std::to_string(kJpegMaxSide) + " on a side); PNG, SVG and PDF hold it");
    // Labels dragged far away stretch the bounds; refuse what no picture needs
    // rather than exhaust memory.
    if (static_cast<double>(size.width()) * size.height() * 4 > kMaxExportBytes)
        throw std::runtime_error(
            QString("Image too large (%1 x %2 pixels)").arg(size.width()).arg(size.height()).toStdString());
    QImage out(size, png ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull())
        throw std::runtime_error(QString("Not enough memory for a %1 x %2 image")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .toStdString());
    out.fill(png ? QColor(0, 0, 0, 0) : QColor(0, 0, 0));
    QPainter painter(&out);
    paint_scene(painter, scene, style, png ? Surface::png : Surface::jpeg);
    painter.end();
    return out;
}

namespace {

// Qt dates a PDF with the current time. A reproducible run (SOURCE_DATE_EPOCH
// set) dates it as it dates its workbook, so two runs write the same bytes;
// the date keeps its length, so the offsets the document lists stay right.
void date_as_source_date_epoch(QByteArray& pdf) {
    const char* epoch_text = std::getenv("SOURCE_DATE_EPOCH");
    const std::optional<std::time_t> epoch =
        epoch_text != nullptr ? parse_source_date_epoch(epoch_text) : std::nullopt;
    if (!epoch) return;
    static constexpr std::string_view kKey = "/CreationDate (D:";
    const qsizetype at = pdf.indexOf(QByteArrayView(kKey.data(), static_cast<qsizetype>(kKey.size())));
    constexpr qsizetype kDigits = 14;  // YYYYMMDDHHMMSS
    if (at < 0 || at + static_cast<qsizetype>(kKey.size()) + kDigits > pdf.size()) return;
    std::tm utc{};
    char digits[kDigits + 1];
    if (::gmtime_r(&*epoch, &utc) == nullptr ||
        std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &utc) != static_cast<std::size_t>(kDigits))
        return;
    std::copy_n(digits, kDigits, pdf.begin() + at + static_cast<qsizetype>(kKey.size()));
}

}  // namespace

QByteArray render_vector_export(const ExportScene& scene, const ExportStyle& style, ExportFormat format) {
    const QSize size = output_size(scene.items_bounds);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPainter painter;
    if (format == ExportFormat::svg) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setResolution(96);
        if (!painter.begin(&svg)) throw std::runtime_error("Cannot start the SVG document");
        paint_scene(painter, scene, style, Surface::vector);
        painter.end();
        return close_returning_subpaths(bytes);
    } else {
        QPdfWriter pdf(&buffer);
        // One point per output pixel, on a page exactly the picture's size.
        pdf.setResolution(72);
        pdf.setPageLayout(
            QPageLayout(QPageSize(QSizeF(size), QPageSize::Point, QString(), QPageSize::ExactMatch),
                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        if (!painter.begin(&pdf)) throw std::runtime_error("Cannot start the PDF document");
        paint_scene(painter, scene, style, Surface::vector);
        painter.end();
        date_as_source_date_epoch(bytes);
    }
    return bytes;
}

void save_export(const QImage& image, const QString& path, bool png) {
    replace_file(path, [&] { return encode_image(image, png); });
}

QByteArray export_file_bytes(const ExportScene& scene, const ExportStyle& style, const QString& path) {
    const ExportFormat format = export_format(path);
    if (format == ExportFormat::svg || format == ExportFormat::pdf)
        return render_vector_export(scene, style, format);
    const bool png = format == ExportFormat::png;
    return encode_image(render_export(scene, style, png), png);
}

void export_to_file(const ExportScene& scene, const ExportStyle& style, const QString& path) {
    replace_file(path, [&] { return export_file_bytes(scene, style, path); });
}

}  // namespace qo
