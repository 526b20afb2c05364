/*
 * Draws AOIs, their labels and their accuracy margins as items on a QGraphicsScene above a
 * picture, and lets the user drag and rename the labels. LabelOverlay owns every item it creates
 * and keeps one LabelRecord per label. The text and background items forward mouse events to it
 * through LabelMouseForwarder, and the overlay moves, reshapes or re-texts that record's items.
 * ItemBounds tracks the scene rectangle of each item, so the scene and view rectangles can be
 * refreshed after every change. z-values come from a counter that steps by 4, which leaves room
 * for margins and leader lines beneath the items they belong to.
 */
#include "label_overlay.h"

#include <QBrush>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QStyleOptionGraphicsItem>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "aoi_document.h"
#include "label_layout.h"
#include "preview_geometry.h"

namespace qo {

namespace {

// The tag is stored as Latin-1 text under kItemTagKey, which marks each item by its kind.
void tag(QGraphicsItem* item, const char* name) { item->setData(kItemTagKey, QString::fromLatin1(name)); }

}  // namespace

// --- items ---------------------------------------------------------------------

PictureItem::PictureItem() {
    // The picture takes no mouse buttons at all.
    setAcceptedMouseButtons(Qt::NoButton);
    // Qt fills exposedRect only for items that set this flag, and paint relies on it.
    setFlag(ItemUsesExtendedStyleOption);
    tag(this, "bg_image");
}

void PictureItem::set_image(const QImage& image) {
    // prepareGeometryChange must come before the bounding rectangle changes, so the scene's index
    // and repaint cover both the old and new extents.
    prepareGeometryChange();
    image_ = image;
    update();
}

QRectF PictureItem::boundingRect() const { return QRectF(QPointF(0, 0), image_.size()); }

void PictureItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    // Only the exposed part: at scale 1.0 the picture may be a full-size stimulus.
    const QRectF exposed = option->exposedRect.intersected(boundingRect()).toAlignedRect();
    if (!exposed.isEmpty()) painter->drawImage(exposed, image_, exposed);
}

void LabelMouseForwarder::forward_press(QGraphicsSceneMouseEvent* event) {
    // An ignored press is passed on by the scene. Accepting the press makes this item the mouse
    // grabber, which is what lets the moves that follow reach it.
    if (event->button() != Qt::LeftButton || !handlers_) return event->ignore();
    handlers_->on_text_press(*label_, event->scenePos());
    event->accept();
}

void LabelMouseForwarder::forward_move(QGraphicsSceneMouseEvent* event) {
    // buttons() holds the buttons still pressed during the move, whereas button() is the one that
    // caused the event.
    if (!(event->buttons() & Qt::LeftButton) || !handlers_) return event->ignore();
    handlers_->on_text_motion(*label_, event->scenePos());
    event->accept();
}

void LabelMouseForwarder::forward_double_click(QGraphicsSceneMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !handlers_) return event->ignore();
    event->accept();
    handlers_->on_text_double_click(*label_);
}

LabelTextItem::LabelTextItem(const QString& text, const QFont& font, const QColor& colour)
    : font_(font), colour_(colour) {
    setAcceptedMouseButtons(Qt::LeftButton);
    tag(this, "label");
    set_text(text);
}

void LabelTextItem::set_text(const QString& text) {
    prepareGeometryChange();
    text_ = text;
    bounds_ = label_text_box(font_, text_);
    update();
}

QRectF LabelTextItem::boundingRect() const { return bounds_; }

void LabelTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // An empty text draws nothing.
    if (text_.isEmpty()) return;
    painter->setFont(font_);
    painter->setPen(colour_);
    painter->drawText(bounds_, Qt::AlignLeft | Qt::AlignTop, text_);
}

void LabelTextItem::mousePressEvent(QGraphicsSceneMouseEvent* event) { forward_press(event); }
void LabelTextItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) { forward_move(event); }
// The release only consumes the event. The record's drag_start stays as it is until the next press
// replaces it.
void LabelTextItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) { event->accept(); }
void LabelTextItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) { forward_double_click(event); }

LabelBackgroundItem::LabelBackgroundItem(const QColor& fill, std::optional<QColor> border)
    : border_(std::move(border)) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setPen(Qt::NoPen);
    setBrush(fill);
    tag(this, "label_bg");
}

void LabelBackgroundItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    paint_label_background(*painter, points_, brush().color(), border_, kLabelBorderWidth);
}

void LabelBackgroundItem::set_points(const std::array<QPointF, 12>& points) {
    // The points are stored relative to the item's position, so moveBy carries the shape along
    // without rebuilding it.
    std::vector<QPointF> local(points.begin(), points.end());
    for (auto& p : local) p -= pos();
    std::copy(local.begin(), local.end(), points_.begin());
    setPath(smoothed_polygon_path(local));
}

std::array<QPointF, 12> LabelBackgroundItem::points() const {
    std::array<QPointF, 12> out = points_;
    // This adds the position back, returning the points in the frame set_points was given.
    for (auto& p : out) p += pos();
    return out;
}

void LabelBackgroundItem::mousePressEvent(QGraphicsSceneMouseEvent* event) { forward_press(event); }
void LabelBackgroundItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) { forward_move(event); }
void LabelBackgroundItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) { event->accept(); }
void LabelBackgroundItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
    forward_double_click(event);
}

// --- bounds --------------------------------------------------------------------

void ItemBounds::put(const QGraphicsItem* item) {
    // The old entry is dropped first, so putting the same item again replaces its rectangle.
    remove(item);
    const QRectF r = item->sceneBoundingRect();
    if (r.isNull()) return;  // an item without a bounding box adds nothing, as in QRectF::united
    rects_.emplace(item, r);
    lefts_.insert(r.left());
    tops_.insert(r.top());
    rights_.insert(r.right());
    bottoms_.insert(r.bottom());
}

void ItemBounds::remove(const QGraphicsItem* item) {
    const auto it = rects_.find(item);
    if (it == rects_.end()) return;
    const QRectF& r = it->second;
    lefts_.erase(lefts_.find(r.left()));
    tops_.erase(tops_.find(r.top()));
    rights_.erase(rights_.find(r.right()));
    bottoms_.erase(bottoms_.find(r.bottom()));
    rects_.erase(it);
}

void ItemBounds::clear() {
    rects_.clear();
    lefts_.clear();
    tops_.clear();
    rights_.clear();
    bottoms_.clear();
}

QRectF ItemBounds::rect() const {
    if (rects_.empty()) return {};
    // The smallest left and top with the largest right and bottom give the union of all tracked
    // rectangles.
    return QRectF(QPointF(*lefts_.begin(), *tops_.begin()), QPointF(*rights_.rbegin(), *bottoms_.rbegin()));
}

// --- edit window ---------------------------------------------------------------

LabelEditDialog::LabelEditDialog(QWidget* parent, const QString& text) : QDialog(parent) {
    setWindowTitle("Edit Label");
    // The dialog deletes itself on close; the overlay holds it through a QPointer that becomes
    // null at that point.
    setAttribute(Qt::WA_DeleteOnClose);
    entry_ = new QLineEdit(text, this);
    save_ = new QPushButton("Save", this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 5);
    layout->setSpacing(15);
    layout->addWidget(entry_);
    layout->addWidget(save_, 0, Qt::AlignHCenter);
    // saved is emitted before accept, so the text goes out while the dialog is still open.
    connect(save_, &QPushButton::clicked, this, [this] {
        emit saved(entry_->text());
        accept();
    });
}

// --- overlay -------------------------------------------------------------------

LabelOverlay::LabelOverlay(QGraphicsView* view, PictureItem* picture, QWidget* dialog_parent,
                           OverlayStyle style)
    : view_(view),
      scene_(view->scene()),
      picture_(picture),
      dialog_parent_(dialog_parent),
      style_(std::move(style)) {
    // The picture takes the first z-value, 4, and every item created later gets a higher one.
    picture_->setZValue(next_z());
    picture_changed();
}

LabelOverlay::~LabelOverlay() { clear_canvas(); }

double LabelOverlay::next_z() {
    // A step of 4 leaves three free values below each item. Margins use the picture's z + 1, and
    // leader lines use their background's z − 2.
    z_counter_ += 4;
    return z_counter_;
}

void LabelOverlay::picture_changed() { bounds_.put(picture_); }

void LabelOverlay::draw_aois(const AoiDocument& document, double fx, double fy, std::size_t key_frame) {
    fx_ = fx;
    fy_ = fy;
    // The label background colour is read from the settings once per drawing, not once per label.
    const QColor bg_colour = label_background_from_settings();
    for (OverlayAoi& aoi : overlay_aois(document, fx, fy, style_.color_mode, key_frame)) {
        const QColor colour = aoi.own_colour.value_or(style_.aoi_color);
        auto* polygon = new QGraphicsPolygonItem(aoi.points);
        polygon->setPen(outline_pen(colour, style_.aoi_width, style_.aoi_dashed));
        // A Dense4Pattern brush hatches the AOI instead of filling it solid.
        polygon->setBrush(style_.fill_enabled ? QBrush(colour, Qt::Dense4Pattern) : QBrush(Qt::NoBrush));
        polygon->setAcceptedMouseButtons(Qt::NoButton);
        tag(polygon, "aoi");
        polygon->setZValue(next_z());
        scene_->addItem(polygon);
        polygon_ids_.push_back(polygon);
        // polygon_colours_ and polygon_sources_ run parallel to polygon_ids_, index for index.
        polygon_colours_.push_back(aoi.own_colour);
        polygon_sources_.push_back(std::move(aoi.source));
        bounds_.put(polygon);

        // The anchor is where the label text starts and where any leader line ends.
        const QPointF centroid = aoi.anchor;
        auto record = std::make_unique<LabelRecord>();
        record->centroid = centroid;
        record->colour = aoi.own_colour;
        // The text keeps the label colour, which the user chose to read on the
        // box; the AOI's own colour marks the box's border.
        record->text = new LabelTextItem(aoi.label, style_.label_font, style_.label_color);
        record->text->setPos(centroid);
        record->bg = new LabelBackgroundItem(bg_colour, aoi.own_colour);
        // The background sits directly below its text.
        record->bg->setZValue(next_z());
        record->text->setZValue(next_z());
        // The background is shaped around the text's box at the text's position, widened by the
        // style's padding.
        record->bg->set_points(
            label_background_points(record->text->boundingRect(), record->text->pos(), style_.pad));
        // Both items receive the overlay as their handler and the record. Because each record sits
        // behind a unique_ptr, its address stays fixed as label_data_ grows.
        record->text->bind(this, record.get());
        record->bg->bind(this, record.get());
        scene_->addItem(record->bg);
        scene_->addItem(record->text);
        bounds_.put(record->bg);
        bounds_.put(record->text);
        label_data_.push_back(std::move(record));
    }
    // Margins come after the polygons because they take their colours from polygon_colours_.
    if (margins_shown_) draw_margins();
    if (!bounds_.empty()) scene_->setSceneRect(bounds_.rect());
    update_scroll_region();
}

void LabelOverlay::set_accuracy_margins(std::vector<AccuracyMargin> margins) {
    // The old items go before margins_ is replaced, because export_scene indexes margins_ by the
    // position of each margin item.
    remove_margins();
    margins_ = std::move(margins);
    if (margins_shown_) draw_margins();
}

void LabelOverlay::show_margins(bool shown) {
    if (shown == margins_shown_) return;
    margins_shown_ = shown;
    remove_margins();
    if (shown) draw_margins();
    if (!bounds_.empty()) scene_->setSceneRect(bounds_.rect());
    update_scroll_region();
}

void LabelOverlay::draw_margins() {
    // Between the picture and the first polygon, whose z-values are 4 apart.
    const double z = picture_->zValue() + 1;
    // Only indices that have both a margin and a polygon colour get an item.
    for (std::size_t i = 0; i < margins_.size() && i < polygon_colours_.size(); ++i) {
        const QColor colour = polygon_colours_[i].value_or(style_.aoi_color);
        auto* item = new QGraphicsPathItem(margin_path(margins_[i].rings, fx_, fy_));
        item->setBrush(margin_brush(colour));
        item->setPen(margin_pen(colour, margins_[i].flagged));
        item->setAcceptedMouseButtons(Qt::NoButton);
        tag(item, "margin");
        item->setZValue(z);
        scene_->addItem(item);
        bounds_.put(item);
        margin_items_.push_back(item);
    }
}

void LabelOverlay::remove_margins() {
    // Each item leaves bounds_ before it is deleted, because bounds_ is keyed by item address.
    for (QGraphicsPathItem* item : margin_items_) {
        bounds_.remove(item);
        delete item;
    }
    margin_items_.clear();
}

void LabelOverlay::clear_canvas() {
    // Editors are deleted first. Each editor's saved connection points at a LabelRecord, and
    // deleting the editor drops that connection before the records are freed.
    for (auto& editor : editors_)
        if (editor) delete editor.data();
    editors_.clear();
    for (QGraphicsPolygonItem* polygon : polygon_ids_) {
        bounds_.remove(polygon);
        delete polygon;
    }
    polygon_ids_.clear();
    remove_margins();
    polygon_colours_.clear();
    polygon_sources_.clear();
    for (auto& label : label_data_) {
        bounds_.remove(label->text);
        bounds_.remove(label->bg);
        delete label->text;
        delete label->bg;
        delete_line(*label);
    }
    label_data_.clear();
}

void LabelOverlay::update_scroll_region() {
    // The view's scroll region follows the same union as the scene rectangle.
    if (!bounds_.empty()) view_->setSceneRect(bounds_.rect());
}

void LabelOverlay::move_item(QGraphicsItem* item, double dx, double dy) {
    item->moveBy(dx, dy);
    // The item is put again so bounds_ records its moved rectangle.
    bounds_.put(item);
}

void LabelOverlay::delete_line(LabelRecord& label) {
    if (!label.line) return;
    bounds_.remove(label.line);
    delete label.line;
    label.line = nullptr;
}

void LabelOverlay::update_label_bg(LabelRecord& label) {
    const QRectF box = label.text->boundingRect();
    if (box.isNull()) return;  // an empty text has no box; the background keeps its shape
    label.bg->set_points(label_background_points(box, label.text->pos(), style_.pad));
    bounds_.put(label.bg);
}

void LabelOverlay::ensure_line_below_label(LabelRecord& label) {
    // Backgrounds and texts take z-values four apart, so the gap just below a
    // background is free for its own line: directly beneath it, above the picture.
    if (label.line) label.line->setZValue(label.bg->zValue() - 2);
}

void LabelOverlay::on_text_press(LabelRecord& label, QPointF scene_pos) { label.drag_start = scene_pos; }

void LabelOverlay::on_text_motion(LabelRecord& label, QPointF scene_pos) {
    // Without a recorded press the step moves by zero and only records the start point.
    const double dx = label.drag_start ? scene_pos.x() - label.drag_start->x() : 0;
    const double dy = label.drag_start ? scene_pos.y() - label.drag_start->y() : 0;
    // Each step is measured from the previous one, so the moves add up to the whole drag.
    label.drag_start = scene_pos;
    move_label(label, dx, dy);
    update_scroll_region();
}

void LabelOverlay::move_label(LabelRecord& label, double dx, double dy) {
    move_item(label.text, dx, dy);
    move_item(label.bg, dx, dy);

    const QPointF centre = label.text->pos();
    // Taken from the settings table at every drag step, not when the preview opens.
    const QPen line_pen = leader_line_pen(label.colour.value_or(style_.aoi_color));
    if (needs_leader_line(label.centroid, centre)) {
        if (label.line) {
            label.line->setLine(QLineF(label.centroid, centre));
            label.line->setPen(line_pen);
        } else {
            label.line = new QGraphicsLineItem(QLineF(label.centroid, centre));
            label.line->setPen(line_pen);
            label.line->setAcceptedMouseButtons(Qt::NoButton);
            tag(label.line, "leader");
            // A new line takes a fresh z-value here, which ensure_line_below_label then replaces.
            label.line->setZValue(next_z());
            scene_->addItem(label.line);
        }
        bounds_.put(label.line);
        // The line is placed just below the background's current z, and the background and text
        // are then raised above every other item, so the dragged label ends up on top.
        ensure_line_below_label(label);
        label.bg->setZValue(next_z());
        label.text->setZValue(next_z());
    } else {
        delete_line(label);
    }
    // The background is reshaped around the text at its new position.
    update_label_bg(label);
}

int LabelOverlay::arrange_labels(const QRectF& area) {
    std::vector<LayoutLabel> input;
    input.reserve(label_data_.size());
    for (const auto& label : label_data_)
        input.push_back({label->centroid, label->bg->sceneBoundingRect().size()});
    const LabelLayout layout = qo::arrange_labels(input, area);
    for (std::size_t i = 0; i < label_data_.size(); ++i) {
        LabelRecord& label = *label_data_[i];
        // The box's centre goes to its place; the text keeps its spot within the box.
        const QPointF delta = layout.centres[i] - label.bg->sceneBoundingRect().center();
        move_label(label, delta.x(), delta.y());
    }
    update_scroll_region();
    // This is the number of labels whose box still overlaps another label's box after arranging.
    return layout.overlapping;
}

ExportScene LabelOverlay::export_scene() const {
    ExportScene scene;
    scene.items_bounds = scene_->itemsBoundingRect();
    scene.picture_pos = picture_->pos();
    for (std::size_t i = 0; i < polygon_ids_.size(); ++i) {
        const QPolygonF points = polygon_ids_[i]->mapToScene(polygon_ids_[i]->polygon());
        scene.polygons.push_back({{points.begin(), points.end()}, polygon_colours_[i]});
    }
    for (const auto& label : label_data_) {
        ExportLabel out{label->text->pos(), label->text->text(), std::nullopt, label->colour};
        if (label->line)
            out.leader_line = QLineF(label->line->mapToScene(label->line->line().p1()),
                                     label->line->mapToScene(label->line->line().p2()));
        scene.labels.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < margin_items_.size(); ++i) {
        // draw_margins keeps margin_items_ no longer than either margins_ or polygon_colours_, so
        // index i is valid in all three.
        ExportMargin margin{{}, margins_[i].flagged, polygon_colours_[i]};
        for (const auto& ring : margins_[i].rings) {
            std::vector<QPointF>& points = margin.rings.emplace_back();
            points.reserve(ring.size());
            // The rings are scaled by the same fx_ and fy_ that margin_path used on the canvas.
            for (const QPointF& p : ring) points.emplace_back(p.x() * fx_, p.y() * fy_);
        }
        scene.margins.push_back(std::move(margin));
    }
    scene.fill_enabled = style_.fill_enabled;
    scene.aoi_color = style_.aoi_color_text;
    scene.aoi_width = style_.aoi_width;
    return scene;
}

std::vector<std::vector<QPointF>> LabelOverlay::polygons_at(double fx, double fy) const {
    std::vector<std::vector<QPointF>> out;
    out.reserve(polygon_sources_.size());
    for (const auto& source : polygon_sources_) {
        std::vector<QPointF>& points = out.emplace_back();
        points.reserve(source.size());
        // The same products draw_aois forms, so scale 1.0 gives the canvas's own points.
        for (const QPointF& p : source) points.emplace_back(p.x() * fx, p.y() * fy);
    }
    return out;
}

void LabelOverlay::on_text_double_click(LabelRecord& label) {
    // Closed editors have already deleted themselves, leaving null pointers, which are pruned
    // here.
    std::erase_if(editors_, [](const QPointer<LabelEditDialog>& editor) { return editor.isNull(); });
    auto* editor = new LabelEditDialog(dialog_parent_, label.text->text());
    LabelRecord* target = &label;
    // With the editor as the connection's context, the connection ends when the editor is
    // destroyed. Several editors may be open at the same time.
    QObject::connect(editor, &LabelEditDialog::saved, editor,
                     [this, target](const QString& text) { save_edit(*target, text); });
    editors_.emplace_back(editor);
    editor->show();
    editor->entry()->setFocus();
}

void LabelOverlay::save_edit(LabelRecord& label, const QString& text) {
    label.text->set_text(text);
    // The text's box changed, so bounds_, the background and the line are all refreshed from it.
    bounds_.put(label.text);
    update_label_bg(label);
    // The line is placed again just below the background's current z-value.
    ensure_line_below_label(label);
    update_scroll_region();
}

std::vector<LabelEditDialog*> LabelOverlay::open_editors() const {
    std::vector<LabelEditDialog*> out;
    // Only editors that still exist and are on screen are returned.
    for (const auto& editor : editors_)
        if (editor && editor->isVisible()) out.push_back(editor.data());
    return out;
}

}  // namespace qo
