#pragma once
// Rendering the annotated preview into an image file, from a plain snapshot of
// the canvas. No widgets: the preview window builds the snapshot. Rendering
// labels needs fonts, so a QGuiApplication must exist.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

namespace qo {

struct ExportPolygon {
    std::vector<QPointF> points;                  // current points, canvas coordinates
    std::optional<QColor> colour = std::nullopt;  // the AOI's own colour; none: the scene's aoi_color
};

struct ExportLabel {
    QPointF text_pos;                   // the text item's centre, canvas coordinates
    QString text;                       // current text, edits included
    std::optional<QLineF> leader_line;  // anchor -> label centre, when the label has one
    // The AOI's own colour, for the leader line and the label box's border; none:
    // the scene's aoi_color for the line and no border. The text always keeps
    // "label_font_color", so it reads on the box whatever the AOI's colour.
    std::optional<QColor> colour = std::nullopt;
};

// An AOI's accuracy margin as the preview shows it (accuracy_overlay.h).
struct ExportMargin {
    std::vector<std::vector<QPointF>> rings;      // canvas coordinates, filled by the even-odd rule
    bool flagged = false;                         // outlined, dashed
    std::optional<QColor> colour = std::nullopt;  // the AOI's own colour; none: the scene's aoi_color
};

// The border a label box gets in its AOI's own colour, inside the box's edge.
inline constexpr int kLabelBorderWidth = 2;

struct ExportScene {
    QRectF items_bounds;  // bounding box of all canvas items
    QImage picture;       // current_img_disp: any format, in practice RGB32 or ARGB32
    // The stimulus at its own resolution, which SVG and PDF embed in the picture's
    // place at the picture's size; null when `picture` is the stimulus itself.
    QImage source_picture;
    QPointF picture_pos;                  // top-left of the picture item
    std::vector<ExportPolygon> polygons;  // creation order
    std::vector<ExportLabel> labels;      // label_data order
    std::vector<ExportMargin> margins;    // only while the preview shows them
    bool fill_enabled = true;             // values taken when the preview opened
    QString aoi_color = "red";
    int aoi_width = 2;
    // Font size, pad, corner radius and line widths are multiplied by this (rounded),
    // so an export at another size than the canvas keeps the labels' proportions.
    double size_scale = 1.0;
};

// Settings read at the moment of export, so a label style changed while a
// preview is open reaches its next export without reopening it.
struct ExportStyle {
    QString font_family = "Arial";
    int font_size = 10;  // points, as on the canvas
    bool bold = true;
    int pad = 4;  // goes with font_size: both are read at once
    int line_width = 2;
    QString label_bg_color = "white";
    QString label_font_color = "blue";
};
// Reads the label font family, size, weight and pad, the leader-line width and
// the label colours now. Sizes stored as decimals read as the default.
ExportStyle export_style_from_settings();

enum class ExportFormat { png, jpeg, svg, pdf };
// By the extension, in any letter case: ".png", ".svg" and ".pdf" name their
// formats; every other extension, and none, gives JPEG.
ExportFormat export_format(const QString& path);

// The scene at the stimulus's own pixel size: `original` replaces the picture,
// `polygons` (the AOI vertices scaled from media space to `original`, in scene
// order) replace the outlines, labels and leader lines keep their anchors and
// offsets divided by `display_scale`, and size_scale becomes 1 / display_scale.
// The bounds cover the whole picture and whatever lay beyond it on the canvas.
ExportScene scene_at_original_size(const ExportScene& display, const QImage& original, double display_scale,
                                   std::vector<std::vector<QPointF>> polygons);

// PNG: ARGB32 on transparent; JPEG: RGB32 on black, never filled.
// Output size is max(1, trunc(bounds width)) x max(1, trunc(bounds height)).
// Widths and font sizes below 1 draw at 1. A colour text that names no colour
// draws in that setting's default colour. Throws std::runtime_error when the
// output would exceed 1 GiB of pixels or cannot be allocated.
QImage render_export(const ExportScene& scene, const ExportStyle& style, bool png);

// SVG or PDF of the same drawing as the PNG export, one output pixel per SVG
// unit or PDF point: the stimulus embedded losslessly at its own resolution,
// outlines, fills, label boxes and leader lines as vector shapes, label text as text.
QByteArray render_vector_export(const ExportScene& scene, const ExportStyle& style, ExportFormat format);

// Encodes PNG, or JPEG at quality 95, and replaces `path` with it whole
// (AtomicFile), so a failure leaves an earlier file untouched.
// Throws std::runtime_error whose what() is the {error} of "Failed to export image: {error}".
void save_export(const QImage& image, const QString& path, bool png);

// The content of the file export_to_file writes: `scene` in the format `path` names.
QByteArray export_file_bytes(const ExportScene& scene, const ExportStyle& style, const QString& path);

// Renders `scene` in the format `path` names and replaces `path` with it as
// save_export does. Throws as save_export.
void export_to_file(const ExportScene& scene, const ExportStyle& style, const QString& path);

}  // namespace qo
