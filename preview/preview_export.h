#pragma once
// Rendering the annotated preview into a raster image, from a plain snapshot of
// the canvas. No widgets: the preview window builds the snapshot. Rendering
// labels needs fonts, so a QGuiApplication must exist.

#include <QColor>
#include <QFont>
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
    QPointF text_pos;                   // the text item's centre, canvas coordinates
    QString text;                       // current text, edits included
    std::optional<QLineF> leader_line;  // anchor -> label centre, when the label has one
};

struct ExportScene {
    QRectF items_bounds;                         // bounding box of all canvas items
    QImage picture;                              // current_img_disp: any format, in practice RGB32 or ARGB32
    QPointF picture_pos;                         // top-left of the picture item
    std::vector<std::vector<QPointF>> polygons;  // current points, creation order
    std::vector<ExportLabel> labels;             // label_data order
    bool fill_enabled = true;                    // values taken when the preview opened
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
// Reads the label font family and size, the leader-line width and the label
// colours now. Sizes stored as decimals are truncated.
ExportStyle export_style_from_settings();

// True exactly when the extension, in lower case, is ".png".
bool export_is_png(const QString& path);

// The font labels are exported with: `family` matched through the system's
// font configuration (an unknown family gives the default font) at `pixel_size`
// pixels (at least 1), normal weight.
QFont export_label_font(const QString& family, int pixel_size);

// PNG: ARGB32 on transparent; JPEG: RGB32 on black, never filled.
// Output size is max(1, trunc(bounds width)) x max(1, trunc(bounds height)).
// Widths and font sizes below 1 draw at 1. A colour text that names no colour
// draws in that setting's default colour. Throws std::runtime_error when the
// output would exceed 1 GiB of pixels or cannot be allocated.
QImage render_export(const ExportScene& scene, const ExportStyle& style, bool png);

// Encodes PNG, or JPEG at quality 95, and replaces `path` with it whole
// (AtomicFile), so a failure leaves an earlier file untouched.
// Throws std::runtime_error whose what() is the {error} of "Failed to export image: {error}".
void save_export(const QImage& image, const QString& path, bool png);

// A filled rounded rectangle: two rectangles and four quarter pies, corners
// inclusive like the raster library it mirrors (x2 and y2 are painted).
// The radius is clamped by roundrect_radius.
void pil_roundrect(QPainter& painter, int x1, int y1, int x2, int y2, int radius, const QColor& fill);

}  // namespace qo
