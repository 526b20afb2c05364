#pragma once
// Reading exported SVG and PDF back as pictures, to compare them with the PNG
// export: SVG through Qt SVG, PDF through poppler's pdftoppm, one pixel per SVG
// unit or PDF point.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qo::test {

// On a transparent background.
inline QImage render_svg(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    EXPECT_TRUE(renderer.isValid());
    QImage out(renderer.viewBox().size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    renderer.render(&painter);
    painter.end();
    return out.convertToFormat(QImage::Format_ARGB32);
}

// On white paper, as pdftoppm draws it; null when pdftoppm fails.
// `dpi` 72 gives one pixel per PDF point.
inline QImage render_pdf(const QString& pdf_path, int dpi = 72) {
    const QString stem = pdf_path + ".page";
    const int status =
        QProcess::execute("pdftoppm", {"-r", QString::number(dpi), "-png", "-singlefile", pdf_path, stem});
    EXPECT_EQ(status, 0) << "pdftoppm (Debian poppler-utils) failed";
    return QImage(stem + ".png").convertToFormat(QImage::Format_ARGB32);
}

// An SVG file drawn by librsvg (rsvg-convert), as desktop viewers draw it,
// `zoom` pixels per SVG unit; null when rsvg-convert fails.
inline QImage render_svg_with_rsvg(const QString& svg_path, int zoom) {
    const QString png = svg_path + ".rsvg.png";
    const int status = QProcess::execute("rsvg-convert", {"-z", QString::number(zoom), "-o", png, svg_path});
    EXPECT_EQ(status, 0) << "rsvg-convert (Debian librsvg2-bin) failed";
    return QImage(png).convertToFormat(QImage::Format_ARGB32);
}

inline QImage over_white(const QImage& image) {
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    painter.end();
    return out.convertToFormat(QImage::Format_ARGB32);
}

// The share of pixels whose colour differs by more than `tolerance` in some channel.
inline double share_differing(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size() || a.isNull()) return 1;
    long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            differing += d > tolerance;
        }
    return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

// What an SVG export holds, read with an XML parser.
struct SvgContent {
    bool well_formed = false;
    QString view_box;  // the root's viewBox
    // Paths made of straight segments only (M, L, Z); a closing Z adds the first point again.
    std::vector<std::vector<QPointF>> line_paths;
    QStringList texts;   // the text elements' contents
    QStringList images;  // each image's "width x height" and data scheme
};

inline SvgContent read_svg(const QByteArray& svg) {
    SvgContent content;
    QXmlStreamReader xml(svg);
    static const QRegularExpression command(QStringLiteral("([ML])([-0-9.e+]+),([-0-9.e+]+)"));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attributes = xml.attributes();
        if (xml.name() == u"svg") {
            content.view_box = attributes.value("viewBox").toString();
        } else if (xml.name() == u"path") {
            const QString d = attributes.value("d").toString();
            if (d.contains(QRegularExpression("[^-0-9.e+MLZ, ]"))) continue;
            std::vector<QPointF> points;
            for (const auto& match : command.globalMatch(d))
                points.emplace_back(match.captured(2).toDouble(), match.captured(3).toDouble());
            if (d.trimmed().endsWith(u'Z') && !points.empty()) points.push_back(points.front());
            content.line_paths.push_back(points);
        } else if (xml.name() == u"text") {
            content.texts << xml.readElementText();
        } else if (xml.name() == u"image") {
            const QString href = attributes.value("xlink:href").toString();
            content.images << attributes.value("width").toString() + " x " +
                                  attributes.value("height").toString() + " " + href.section(u',', 0, 0);
        }
    }
    content.well_formed = !xml.hasError();
    return content;
}

// The bounding boxes of an SVG's label boxes, from their points: its curved
// paths (outlines and leader lines are straight), less the fill a bordered box
// draws right after its border shape, inside it.
inline std::vector<QRectF> curved_path_bounds(const QByteArray& svg) {
    static const QRegularExpression point(
        QStringLiteral("(-?[0-9.]+(?:e[-+]?[0-9]+)?),(-?[0-9.]+(?:e[-+]?[0-9]+)?)"));
    std::vector<QRectF> out;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"path") continue;
        const QString d = xml.attributes().value("d").toString();
        if (!d.contains(u'C')) continue;
        QPolygonF points;
        for (const auto& match : point.globalMatch(d))
            points << QPointF(match.captured(1).toDouble(), match.captured(2).toDouble());
        const QRectF box = points.boundingRect();
        if (out.empty() || !out.back().contains(box)) out.push_back(box);
    }
    return out;
}

// The pictures an SVG embeds as data URLs, decoded.
inline std::vector<QImage> svg_embedded_images(const QByteArray& svg) {
    std::vector<QImage> out;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"image") {
            const QString href = xml.attributes().value("xlink:href").toString();
            out.push_back(QImage::fromData(QByteArray::fromBase64(href.section(u',', 1).toLatin1())));
        }
    return out;
}

// The pictures a PDF embeds, as poppler's pdfimages extracts them (PNG, lossless).
inline std::vector<QImage> pdf_embedded_images(const QString& pdf_path) {
    const QString prefix = pdf_path + ".image";
    EXPECT_EQ(QProcess::execute("pdfimages", {"-png", pdf_path, prefix}), 0) << "pdfimages failed";
    std::vector<QImage> out;
    for (int i = 0;; ++i) {
        const QImage image(prefix + QString("-%1.png").arg(i, 3, 10, QChar('0')));
        if (image.isNull()) break;
        out.push_back(image);
    }
    return out;
}

// True when `paths` holds `polygon` as a closed outline, each coordinate within
// the six significant digits SVG numbers are written with.
inline bool has_outline(const std::vector<std::vector<QPointF>>& paths, const std::vector<QPointF>& polygon) {
    const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-5 * std::max(1.0, std::abs(b)); };
    for (const auto& path : paths) {
        if (path.size() != polygon.size() + 1) continue;
        bool same = true;
        for (std::size_t i = 0; i <= polygon.size() && same; ++i) {
            const QPointF& want = polygon[i % polygon.size()];
            same = near(path[i].x(), want.x()) && near(path[i].y(), want.y());
        }
        if (same) return true;
    }
    return false;
}

}  // namespace qo::test
