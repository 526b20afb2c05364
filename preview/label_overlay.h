#pragma once
// The AOI overlay of a preview canvas: polygons, name labels with rounded
// backgrounds, leader lines, and the label drag and edit interaction.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "accuracy_overlay.h"
#include "overlay_scene.h"
#include "preview_export.h"

class QGraphicsScene;
class QGraphicsView;
class QLineEdit;
class QPushButton;

namespace qo {

// Every canvas item carries a tag under this data key: "bg_image", "aoi",
// "label", "label_bg" or "leader".
inline constexpr int kItemTagKey = 0;

struct LabelRecord;

// The three mouse handlers bound to a label's text and background items.
class LabelHandlers {
public:
    virtual ~LabelHandlers() = default;
    virtual void on_text_press(LabelRecord& label, QPointF scene_pos) = 0;
    virtual void on_text_motion(LabelRecord& label, QPointF scene_pos) = 0;
    virtual void on_text_double_click(LabelRecord& label) = 0;
};

// The stimulus picture, anchored at its top-left corner. Ignores the mouse.
class PictureItem : public QGraphicsItem {
public:
    PictureItem();
    void set_image(const QImage& image);
    const QImage& image() const { return image_; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QImage image_;
};

// Forwards button-1 press, motion and double-click to the label's handlers.
// The item that took the press keeps the drag even when the pointer leaves it.
class LabelMouseForwarder {
public:
    void bind(LabelHandlers* handlers, LabelRecord* label) {
        handlers_ = handlers;
        label_ = label;
    }

protected:
    void forward_press(QGraphicsSceneMouseEvent* event);
    void forward_move(QGraphicsSceneMouseEvent* event);
    void forward_double_click(QGraphicsSceneMouseEvent* event);

private:
    LabelHandlers* handlers_ = nullptr;
    LabelRecord* label_ = nullptr;
};

// A label's text, centred on the item's position: pos() is the text's centre.
// An empty text has no bounding box.
class LabelTextItem : public QGraphicsItem, public LabelMouseForwarder {
public:
    LabelTextItem(const QString& text, const QFont& font, const QColor& colour);
    void set_text(const QString& text);
    const QString& text() const { return text_; }
    const QFont& font() const { return font_; }
    const QColor& colour() const { return colour_; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor colour_;
    QRectF bounds_;
};

// A label's rounded background: twelve points smoothed with quadratic splines,
// with a border inside its edge when its AOI has a colour of its own.
class LabelBackgroundItem : public QGraphicsPathItem, public LabelMouseForwarder {
public:
    explicit LabelBackgroundItem(const QColor& fill, std::optional<QColor> border = std::nullopt);
    const std::optional<QColor>& border() const { return border_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // Points in canvas coordinates.
    void set_points(const std::array<QPointF, 12>& points);
    // The current points in canvas coordinates.
    std::array<QPointF, 12> points() const;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    std::array<QPointF, 12> points_{};
    std::optional<QColor> border_;
};

struct LabelRecord {
    LabelTextItem* text = nullptr;
    LabelBackgroundItem* bg = nullptr;
    QPointF centroid;                   // the anchor, canvas coordinates
    QGraphicsLineItem* line = nullptr;  // leader line, when the label has one
    std::optional<QPointF> drag_start;  // pointer at the previous drag event
    std::optional<QColor> colour;       // the AOI's own colour (palette, file); none: the single colour
};

// Bounding box of a changing set of items, kept up to date per item in
// logarithmic time, so a drag step costs the same however many items exist.
class ItemBounds {
public:
    void put(const QGraphicsItem* item);  // adds or refreshes
    void remove(const QGraphicsItem* item);
    void clear();
    bool empty() const { return rects_.empty(); }
    QRectF rect() const;

private:
    std::map<const QGraphicsItem*, QRectF> rects_;
    std::multiset<double> lefts_, tops_, rights_, bottoms_;
};

// The "Edit Label" window: a one-line entry and "Save".
class LabelEditDialog : public QDialog {
    Q_OBJECT
public:
    LabelEditDialog(QWidget* parent, const QString& text);
    QLineEdit* entry() const { return entry_; }
    QPushButton* save_button() const { return save_; }

signals:
    void saved(const QString& text);

private:
    QLineEdit* entry_;
    QPushButton* save_;
};

// Draws and owns the overlay items of one preview canvas.
class LabelOverlay : public LabelHandlers {
public:
    // `view` shows `scene`, which holds `picture`; `dialog_parent` becomes the
    // parent of the edit windows.
    LabelOverlay(QGraphicsView* view, PictureItem* picture, QWidget* dialog_parent, OverlayStyle style);
    ~LabelOverlay() override;
    LabelOverlay(const LabelOverlay&) = delete;
    LabelOverlay& operator=(const LabelOverlay&) = delete;

    // Draws one polygon and one label per usable AOI of `document`, AOI
    // coordinates multiplied by (fx, fy).
    void draw_aois(const AoiDocument& document, double fx, double fy, std::size_t key_frame = 0);
    // Removes every polygon, label, leader line and margin, and closes open edit windows.
    void clear_canvas();

    // The accuracy margins of the AOIs, in polygon order (accuracy_margins_for),
    // set once; drawn under the polygons while shown, at the canvas's factors.
    void set_accuracy_margins(std::vector<AccuracyMargin> margins);
    void show_margins(bool shown);
    bool margins_shown() const { return margins_shown_; }
    const std::vector<QGraphicsPathItem*>& margin_items() const { return margin_items_; }

    void update_label_bg(LabelRecord& label);
    void ensure_line_below_label(LabelRecord& label);
    // Sets the view's scroll region to the bounding box of all items, if there
    // are any. The scene's own rect, which shapes its spatial index, is set only
    // when the overlay is drawn, so a drag never rebuilds the index.
    void update_scroll_region();
    // The picture changed size: refresh its share of the bounding box.
    void picture_changed();

    // "Arrange Labels": moves every label to its place in arrange_labels' layout
    // (boxes kept within `area` where they fit), with leader lines as a drag
    // leaves them. Returns how many labels still overlap another.
    int arrange_labels(const QRectF& area);

    // The plain snapshot the export draws from: polygons, labels and leader
    // lines as they are now, the style taken at opening and the bounding box of
    // all items. The picture itself is the window's to add.
    ExportScene export_scene() const;
    // The polygons at other factors than the canvas's, from the AOIs' own
    // coordinates, in polygon_ids order.
    std::vector<std::vector<QPointF>> polygons_at(double fx, double fy) const;

    void on_text_press(LabelRecord& label, QPointF scene_pos) override;
    void on_text_motion(LabelRecord& label, QPointF scene_pos) override;
    void on_text_double_click(LabelRecord& label) override;

    const std::vector<QGraphicsPolygonItem*>& polygon_ids() const { return polygon_ids_; }
    // Labels in creation order; each is known by its text item.
    const std::vector<std::unique_ptr<LabelRecord>>& label_data() const { return label_data_; }
    const OverlayStyle& style() const { return style_; }
    // "Edit Label" windows on screen.
    std::vector<LabelEditDialog*> open_editors() const;

private:
    // Stacking: every item gets a z-value from a rising counter in steps of 4;
    // a leader line takes the gap just below its label's background.
    double next_z();
    void move_item(QGraphicsItem* item, double dx, double dy);
    // Moves a label's text and background by (dx, dy), then gives or takes its
    // leader line by the distance rule and refits its background.
    void move_label(LabelRecord& label, double dx, double dy);
    void delete_line(LabelRecord& label);
    void save_edit(LabelRecord& label, const QString& text);
    void draw_margins();
    void remove_margins();

    QGraphicsView* view_;
    QGraphicsScene* scene_;
    PictureItem* picture_;
    QWidget* dialog_parent_;
    OverlayStyle style_;
    double z_counter_ = 0;
    ItemBounds bounds_;
    std::vector<QGraphicsPolygonItem*> polygon_ids_;
    // Per polygon: its AOI's own colour and its vertices in AOI coordinates.
    std::vector<std::optional<QColor>> polygon_colours_;
    std::vector<std::vector<QPointF>> polygon_sources_;
    std::vector<std::unique_ptr<LabelRecord>> label_data_;
    std::vector<QPointer<LabelEditDialog>> editors_;
    std::vector<AccuracyMargin> margins_;
    std::vector<QGraphicsPathItem*> margin_items_;  // one per margin while shown
    bool margins_shown_ = false;
    double fx_ = 1, fy_ = 1;  // the factors of the AOIs drawn now
};

}  // namespace qo
