/*
 * Shows the stimulus picture with its AOIs in a window made of a toolbar, a scrolling graphics
 * view, an optional key-frame slider and a label overlay. Opening draws at once, or waits for a
 * background decode. It then waits briefly for the window to be maximised, computes accuracy
 * margins, picks the opening scale, and draws the picture before the AOIs. The current scale, key
 * frame and displayed image are shared by refitting, the slider and export. Export refuses paths
 * that would replace a file the picture comes from.
 */
#include "preview_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <exception>
#include <filesystem>
#include <string>

#include "accuracy_check.h"
#include "aoi_analysis.h"
#include "atomic_file.h"
#include "coverage_geometry.h"
#include "preview_export.h"
#include "preview_geometry.h"
#include "preview_resample.h"
#include "prompts.h"
#include "settings_store.h"
#include "shared_state.h"
#include "version.h"

namespace qo {

namespace {

// One wheel notch in angleDelta units, the eighths of a degree Qt reports.
constexpr int kWheelNotch = 120;
// A refit smaller than this would only resample the picture for nothing.
constexpr double kRefitThreshold = 0.0001;
// The longest time, in milliseconds, spent waiting for the window manager to maximise the window.
constexpr int kMaximiseWaitMs = 300;

}  // namespace

// --- view ----------------------------------------------------------------------

PreviewView::PreviewView(QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent) {
    setBackgroundBrush(Qt::black);
    setFrameShape(QFrame::NoFrame);
    // The scroll region starts at the picture's top-left corner, like a canvas.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With both bars always on, the viewport's size does not change when the picture starts or
    // stops overflowing it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The filter routes wheel turns over a scroll bar through the same notch logic as turns over
    // the picture.
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
}

bool PreviewView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel &&
        (watched == horizontalScrollBar() || watched == verticalScrollBar())) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        // Returning true keeps the bar from scrolling a second time by its own step.
        return true;
    }
    return QGraphicsView::eventFilter(watched, event);
}

void PreviewView::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    // Shift turns the wheel sideways; a tilting wheel or a sideways swipe already is.
    const bool horizontal = (event->modifiers() & Qt::ShiftModifier) || (angle.y() == 0 && angle.x() != 0);
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    int& pending = horizontal ? pending_horizontal_ : pending_vertical_;
    // A change of direction drops what was left of the other one.
    if ((pending > 0 && delta < 0) || (pending < 0 && delta > 0)) pending = 0;
    pending += delta;
    // With 80 left over, a turn of 120 makes 200: one notch is scrolled and 80 stays pending.
    // Turning back by 50 first resets the 80, leaving -50.
    const int notches = pending / kWheelNotch;  // truncates toward zero
    pending -= notches * kWheelNotch;
    if (notches != 0) {
        QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
        const int extent = horizontal ? viewport()->width() : viewport()->height();
        // Each notch scrolls a tenth of the viewport: a viewport 700 high scrolls 70 pixels; a
        // tiny viewport still scrolls 1.
        const int unit = std::max(1, extent / 10);
        // One notch away from the user (positive delta) scrolls one unit up or left.
        bar->setValue(bar->value() - notches * unit);
    }
    event->accept();
}

// --- window --------------------------------------------------------------------

PreviewWindow::PreviewWindow(QWidget* parent, const QString& name, AoiDocumentPtr data, QImage img_orig)
    : QWidget(parent, Qt::Window), data_(std::move(data)), img_orig_(std::move(img_orig)) {
    // Qt deletes the window when it closes, so no caller may use its pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString("Preview - %1 (v%2)").arg(name, QO_VERSION));
    setMinimumSize(800, 600);

    media_w_ = media_dimension(data_->media_width, img_orig_.width());
    media_h_ = media_dimension(data_->media_height, img_orig_.height());

    auto* toolbar = new QFrame(this);
    auto* toolbar_layout = new QHBoxLayout(toolbar);
    // Pad 6 around every button.
    toolbar_layout->setContentsMargins(6, 6, 6, 6);
    toolbar_layout->setSpacing(12);
    export_button_ = new QPushButton("Export Image", toolbar);
    fit_button_ = new QPushButton("Fit to Window", toolbar);
    arrange_button_ = new QPushButton("Arrange Labels", toolbar);
    status_ = new QLabel(toolbar);
    margins_box_ = new QCheckBox("Show accuracy margins", toolbar);
    margins_box_->setObjectName("show_accuracy_margins");
    viewing_ = viewing_geometry_setting();
    accuracy_deg_ = setting(kTrackerAccuracyDeg);
    // The settings are read once here; the box is shown only when they allow an accuracy check.
    margins_box_->setVisible(accuracy_check_runs(accuracy_deg_, viewing_));
    toolbar_layout->addWidget(export_button_);
    toolbar_layout->addWidget(fit_button_);
    toolbar_layout->addWidget(arrange_button_);
    toolbar_layout->addWidget(margins_box_);
    toolbar_layout->addStretch(1);
    toolbar_layout->addWidget(status_);

    scene_ = new QGraphicsScene(this);
    view_ = new PreviewView(scene_, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(view_, 1);
    // Moving AOIs: a slider steps through the key frames, when asked for.
    if (all_key_frames(setting(kKeyFrames)) && data_->most_key_frames() > 1) {
        auto* bar = new QFrame(this);
        auto* bar_layout = new QHBoxLayout(bar);
        bar_layout->setContentsMargins(6, 6, 6, 6);
        bar_layout->setSpacing(12);
        key_frame_slider_ = new QSlider(Qt::Horizontal, bar);
        key_frame_slider_->setRange(
            0, static_cast<int>(std::min<std::size_t>(data_->most_key_frames(), 1u << 30) - 1));
        key_frame_slider_->setPageStep(1);
        key_frame_label_ = new QLabel(key_frame_caption(*data_, 0), bar);
        bar_layout->addWidget(key_frame_slider_, 1);
        bar_layout->addWidget(key_frame_label_);
        layout->addWidget(bar);
        connect(key_frame_slider_, &QSlider::valueChanged, this, [this](int value) {
            key_frame_ = static_cast<std::size_t>(value);
            key_frame_label_->setText(key_frame_caption(*data_, key_frame_));
            // Before the picture exists, a move only updates the caption; the opening draw then
            // uses the chosen frame.
            if (!picture_ready()) return;
            // Only the overlay is redrawn; the picture and current scale stay as they are.
            clear_canvas();
            compute_margins();  // the frame's AOIs, the frame's margins
            draw_aois(current_scale_);
            status_->clear();  // the arrangement it spoke of is gone
        });
    }

    picture_ = new PictureItem;
    scene_->addItem(picture_);
    overlay_ = std::make_unique<LabelOverlay>(view_, picture_, this, overlay_style_from_settings());

    // The wrapper turns an exception from a toolbar action into an error dialog, so none escapes
    // the Qt slot.
    const auto guarded = [this](void (PreviewWindow::*action)(), const QString& title) {
        return [this, action, title] {
            try {
                (this->*action)();
            } catch (const std::exception& e) {
                prompts().error(this, title, QString::fromUtf8(e.what()));
            }
        };
    };
    connect(export_button_, &QPushButton::clicked, this,
            guarded(&PreviewWindow::export_image, "Export Error"));
    connect(fit_button_, &QPushButton::clicked, this, guarded(&PreviewWindow::fit_to_window, "Error"));
    connect(arrange_button_, &QPushButton::clicked, this, guarded(&PreviewWindow::arrange_labels, "Error"));
    connect(margins_box_, &QCheckBox::toggled, this, [this](bool shown) { overlay_->show_margins(shown); });
}

PreviewWindow::~PreviewWindow() {
    // The overlay deletes its items from the scene, which must still exist.
    overlay_.reset();
}

void PreviewWindow::open() {
    showMaximized();
    wait_for_maximise(kMaximiseWaitMs);
    draw_opening_picture();
}

void PreviewWindow::open_while_decoding(QFuture<Decoded> decoding,
                                        std::function<void(const QString&)> failed) {
    // Both actions read the picture, which does not exist until decoding finishes.
    export_button_->setEnabled(false);
    fit_button_->setEnabled(false);
    showMaximized();
    QElapsedTimer shown;
    shown.start();
    auto* watcher = new QFutureWatcher<Decoded>(this);
    // The timer is captured by value, so the time since showing survives until the decode ends.
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, shown, failed] {
        Decoded decoded = watcher->result();
        watcher->deleteLater();
        try {
            if (decoded.image.isNull())
                throw std::runtime_error(
                    QString("Could not load image: %1").arg(decoded.error).toStdString());
            img_orig_ = std::move(decoded.image);
            media_w_ = media_dimension(data_->media_width, img_orig_.width());
            media_h_ = media_dimension(data_->media_height, img_orig_.height());
            // Usually long over by now: the decoding outlasts the window manager.
            wait_for_maximise(kMaximiseWaitMs - static_cast<int>(shown.elapsed()));
            draw_opening_picture();
        } catch (const std::exception& e) {
            // No half-drawn window stays behind.
            hide();
            // deleteLater, not delete, because this slot is still running on the window and its
            // watcher.
            deleteLater();
            failed(QString::fromUtf8(e.what()));
            return;
        }
        // Reached only when the picture was drawn.
        export_button_->setEnabled(true);
        fit_button_->setEnabled(true);
    });
    watcher->setFuture(std::move(decoding));
}

void PreviewWindow::wait_for_maximise(int budget_ms) {
    // A window manager maximises a moment after the request; wait for it a
    // little, so the first scale fits the maximised window. Without a window
    // manager nothing happens and the window keeps its size.
    QElapsedTimer waited;
    waited.start();
    // The loop stops once the frame matches the screen's available size, the window is no longer
    // maximised, there is no screen, or the budget is spent. User input is held back so nothing
    // acts on a half-drawn window.
    while (isMaximized() && screen() && frameGeometry().size() != screen()->availableGeometry().size() &&
           waited.elapsed() < budget_ms) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
}

void PreviewWindow::compute_margins() {
    // Without an accuracy check no margins are computed and the overlay keeps none.
    if (!accuracy_check_runs(accuracy_deg_, viewing_)) return;
    // Once per key frame shown: the margins are kept in AOI coordinates and only scaled on a refit.
    try {
        overlay_->set_accuracy_margins(
            accuracy_margins_for(overlay_aois(*data_, 1.0, 1.0, overlay_->style().color_mode, key_frame_),
                                 media_w_, media_h_, viewing_, accuracy_deg_));
    } catch (const GeometryError& error) {
        // On a geometry error the overlay shows no margins, and the box is disabled with the
        // reason as its tooltip; nothing here enables it again.
        overlay_->set_accuracy_margins({});
        margins_box_->setEnabled(false);
        margins_box_->setToolTip(QString("Margins not computed: %1").arg(QString::fromUtf8(error.what())));
    }
}

void PreviewWindow::draw_opening_picture() {
    compute_margins();
    // The area is measured after pending events run, so the scale fits the window's real size.
    current_scale_ = initial_scale(orig_w(), orig_h(), settled_available_area());
    draw_background(current_scale_);
    draw_aois(current_scale_);
    emit picture_shown();
}

QSize PreviewWindow::settled_available_area() {
    // Let pending layout and resize events run so the window's real size is known.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return available_area(width(), height());
}

void PreviewWindow::draw_background(double scale) {
    const QSize size = display_size(orig_w(), orig_h(), scale);
    // At scale 1.0 the original is shown without resampling.
    current_img_disp_ = scale == 1.0 ? img_orig_ : lanczos_resize(img_orig_, size);
    // The same item keeps its place at the bottom of the stacking order.
    picture_->setPos(0, 0);
    picture_->set_image(current_img_disp_);
    // The overlay learns of the new picture before the AOIs are drawn on it.
    overlay_->picture_changed();
    view_->setSceneRect(0, 0, current_img_disp_.width(), current_img_disp_.height());
}

void PreviewWindow::draw_aois(double scale) {
    // AOI coordinates live in media space; the image may have another pixel size.
    const double fx = orig_w() * scale / media_w_;
    const double fy = orig_h() * scale / media_h_;
    overlay_->draw_aois(*data_, fx, fy, key_frame_);
}

void PreviewWindow::clear_canvas() { overlay_->clear_canvas(); }

void PreviewWindow::fit_to_window() {
    const double scale = fit_scale(orig_w(), orig_h(), settled_available_area());
    // An unchanged scale keeps both the picture and the label arrangement as they are.
    if (std::abs(scale - current_scale_) <= kRefitThreshold) return;
    current_scale_ = scale;
    draw_background(current_scale_);
    clear_canvas();
    draw_aois(current_scale_);
    status_->clear();  // the arrangement it spoke of is gone
}

void PreviewWindow::arrange_labels() {
    // The overlay returns how many labels still overlap after arranging within the picture's
    // bounds.
    const int overlapping = overlay_->arrange_labels(picture_->sceneBoundingRect());
    if (overlapping == 0)
        status_->clear();
    else
        status_->setText(overlapping == 1 ? QString("1 label still overlaps")
                                          : QString("%1 labels still overlap").arg(overlapping));
}

void PreviewWindow::export_image() {
    const QString path = prompts().save_file(this, "Export Preview", ".png",
                                             {{"PNG files", "*.png"},
                                              {"JPG files", "*.jpg;*.jpeg"},
                                              {"SVG files", "*.svg"},
                                              {"PDF files", "*.pdf"}});
    if (path.isEmpty()) return;
    // The dialog asked before replacing a file, but not whether it is one the picture comes from.
    const std::filesystem::path target = QFile::encodeName(path).toStdString();
    // Each later match replaces this role, so the stimulus, the AOI file and an analysed stimulus
    // take precedence over it.
    std::string kept = kept_file_role(target);
    if (!stimulus_file_.isEmpty() && same_file(target, QFile::encodeName(stimulus_file_).toStdString()))
        kept = "the stimulus image";
    else if (same_file(target, data_->source_path))
        kept = "the AOI file";
    else if (is_preview_stimulus(target))
        kept = "the stimulus image of an analysed AOI file";
    if (!kept.empty()) {
        prompts().error(
            this, "Export Error",
            QString("Failed to export image: it would replace %1").arg(QString::fromStdString(kept)));
        return;
    }

    try {
        ExportScene scene = overlay_->export_scene();
        scene.picture = current_img_disp_;
        // The original picture is added only when the display is a resampled copy.
        if (current_img_disp_.size() != img_orig_.size()) scene.source_picture = img_orig_;
        // An export at original size rebuilds the scene with polygons scaled from media space to
        // the original image's pixels.
        if (export_at_original_size(setting(kExportScale)))
            scene = scene_at_original_size(scene, img_orig_, current_scale_,
                                           overlay_->polygons_at(orig_w() / media_w_, orig_h() / media_h_));
        export_to_file(scene, export_style_from_settings(), path);
    } catch (const std::exception& e) {
        prompts().error(this, "Export Error",
                        QString("Failed to export image: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Reached only when the export raised no error.
    prompts().information(this, "Export", "Image exported successfully.");
}

}  // namespace qo
