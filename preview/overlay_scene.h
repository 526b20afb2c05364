#pragma once
// What a preview draws for one AOI document, without widgets: the style taken
// from the settings, each AOI's polygon, anchor, label text and own colour,
// the stimulus lookup, and the export snapshot of a freshly drawn overlay.
// The preview window draws from these, and a program without a window
// exports from them.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "aoi_document.h"
#include "preview_export.h"
#include "setting_keys.h"

class QPaintDevice;
class QPainter;

namespace qo {

// Corner radius of a label's background on the canvas.
inline constexpr double kLabelCornerRadius = 5;

// Style values a preview takes from the settings when it opens.
struct OverlayStyle {
    bool fill_enabled = true;
    QString aoi_color_text = "red";
    QColor aoi_color = Qt::red;
    int aoi_width = 2;
    bool aoi_dashed = false;
    AoiColorMode color_mode = AoiColorMode::single;
    QFont label_font;
    QColor label_color = Qt::blue;
    int pad = 4;
};
OverlayStyle overlay_style_from_settings();

// The outline pen of polygons and leader lines: a dash of 2 pixels on, 2 off
// when `dashed` (Qt measures dashes in pen widths, so they are rescaled).
QPen outline_pen(const QColor& colour, int width, bool dashed);

// Whether a label centred on `centre` has a leader line to its `anchor`: once
// it lies farther than 10 pixels from it.
bool needs_leader_line(QPointF anchor, QPointF centre);
// The leader line's pen in `colour`, its width and dash read from the settings now.
QPen leader_line_pen(const QColor& colour);

// The label background colour, read from the settings now.
QColor label_background_from_settings();

// The text a label shows for an AOI's "Name": the text itself, a number in
// number text, any other JSON value as compact JSON, "Unnamed" when absent.
QString label_text_for(const std::optional<AoiName>& name);

// A label text's box, centred on the label's position (0, 0); null for an empty
// text. Measured for `device` (an export's page), else as the canvas measures.
QRectF label_text_box(const QFont& font, const QString& text, const QPaintDevice* device = nullptr);

// The twelve points of a label's background: `pad` around its text's box
// centred on `text_pos` (around that point alone for an empty text), smoothed
// with smoothed_polygon_path into corners of about `radius`.
std::array<QPointF, 12> label_background_points(const QRectF& text_box, QPointF text_pos, double pad,
                                                double radius = kLabelCornerRadius);

// A label's background as the canvas and every export draw it: the shape
// through `points` (label_background_points) filled, with a border of
// `border_width` inside its edge when the AOI has a colour of its own.
void paint_label_background(QPainter& painter, const std::array<QPointF, 12>& points, const QColor& fill,
                            const std::optional<QColor>& border, double border_width);

// One drawable AOI.
struct OverlayAoi {
    QPolygonF points;                  // canvas coordinates
    std::vector<QPointF> source;       // the same vertices in AOI coordinates
    QPointF anchor;                    // the vertex average, where the label sits
    QString label;                     // the label text
    std::optional<QColor> own_colour;  // palette or "Color" member; none: the single colour
};

// The AOIs of `document` as the overlay draws them, coordinates multiplied by
// (fx, fy), coloured by `mode`. AOIs without a polygon to draw are left out.
// `key_frame` (from 0) picks each AOI's key frame; an AOI without that frame,
// or without vertices in it, is left out. Every AOI keeps the colour it has
// in the first frame.
std::vector<OverlayAoi> overlay_aois(const AoiDocument& document, double fx, double fy, AoiColorMode mode,
                                     std::size_t key_frame = 0);

// The text beside the key-frame slider: "Key frame 2 of 3", then the frame's
// "Seconds" (" · 0.5 s", or " · 0.5–1 s" when the AOIs' frames differ).
QString key_frame_caption(const AoiDocument& document, std::size_t key_frame);

// "Media"."Width" or "Height" when it is a non-zero number, else the image's own size.
double media_dimension(const MediaSide& side, int image_size);

// The stimulus named by "Media"."File": as given (relative to the working
// directory), then relative to the AOI file's folder, where studies usually
// keep their images. Empty when neither exists.
QString find_stimulus(const AoiDocument& document);

// The export snapshot of a preview that has just drawn `document` over
// `picture` at scale 1.0: every label at its anchor with its AOI's name, no
// leader lines, bounds as the canvas items have them. With `arrange`,
// as after "Arrange Labels" instead: each label moved to its place in
// arrange_labels' layout within the picture, with a leader line where a drag
// to that place would leave one.
ExportScene fresh_export_scene(const AoiDocument& document, const QImage& picture, const OverlayStyle& style,
                               bool arrange = false);

}  // namespace qo
