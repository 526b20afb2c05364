#pragma once
// Rendering the annotated preview into a raster image, from a plain snapshot of
// the canvas. No widgets: the preview window builds the snapshot.

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

class QPainter;

namespace qo {

struct ExportLabel {
    QPointF text_pos;                  // the text item's centre, canvas coordinates
    QString text;                      // current text, edits included
    std::optional<QLineF> leader_line; // anchor -> label centre, when the label has one
};

struct ExportScene {
    QRectF items_bounds;               // bounding box of all canvas items
    QImage picture;                    // current_img_disp
    QPointF picture_pos;               // top-left of the picture item
    std::vector<std::vector<QPointF>> polygons;  // current points, creation order
    std::vector<ExportLabel> labels;   // label_data order
    bool fill_enabled = true;          // values taken when the preview opened
    QString aoi_color = "red";
    int aoi_width = 2;
    int pad = 4;
};

// Settings read at the moment of export.
struct ExportStyle {
    QString font_family = "Arial";
    int font_size = 10;
    int line_width = 2;
    QString label_bg_color = "white";
    QString label_font_color = "blue";
};
ExportStyle export_style_from_settings();

// True exactly when the extension, in lower case, is ".png".
bool export_is_png(const QString& path);

// PNG: RGBA on transparent; JPEG: RGB on black, never filled.
QImage render_export(const ExportScene& scene, const ExportStyle& style, bool png);

// Writes PNG, or JPEG at quality 95, atomically. Throws std::runtime_error.
void save_export(const QImage& image, const QString& path, bool png);

// A filled rounded rectangle: two rectangles and four quarter pies.
void pil_roundrect(QPainter& painter, int x1, int y1, int x2, int y2, int radius, const QColor& fill);

}  // namespace qo
