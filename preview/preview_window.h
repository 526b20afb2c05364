#pragma once
// A preview window: the stimulus picture scaled to fit, the AOI overlay over
// it, "Fit to Window" and "Export Image".

#include <QFuture>
#include <QGraphicsView>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "aoi_document.h"
#include "label_overlay.h"
#include "visual_angle.h"

class QCheckBox;
class QGraphicsScene;
class QSlider;
class QLabel;
class QPushButton;

namespace qo {

// The canvas view. The wheel scrolls this view only: n = -delta / 120 units,
// horizontally with Shift, a unit being a tenth of the visible extent. Deltas
// below a notch (touchpads) add up until they make a whole one.
class PreviewView : public QGraphicsView {
    Q_OBJECT
public:
    explicit PreviewView(QGraphicsScene* scene, QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    // The scroll bars belong to the view: the wheel scrolls the same way over them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int pending_vertical_ = 0;
    int pending_horizontal_ = 0;
};

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    // The outcome of decoding the stimulus off the UI thread: the picture, or
    // why there is none.
    struct Decoded {
        QImage image;
        QString error;
    };

    // Builds the window for `name`'s document and its decoded picture (null
    // when open_while_decoding delivers it); open() shows it. Style values are
    // taken from the settings now.
    PreviewWindow(QWidget* parent, const QString& name, AoiDocumentPtr data, QImage img_orig = {});
    ~PreviewWindow() override;

    // Shows the window maximised, lets the layout settle, then draws the
    // picture and the overlay at the scale that fits.
    void open();
    // Shows the window maximised at once and draws when `decoding` finishes, so
    // the window manager's maximising overlaps the decoding. On a failure the
    // window closes itself and `failed` gets the reason.
    void open_while_decoding(QFuture<Decoded> decoding, std::function<void(const QString&)> failed);
    // Whether the picture and the overlay are drawn.
    bool picture_ready() const { return !current_img_disp_.isNull(); }

    void draw_background(double scale);
    void draw_aois(double scale);
    void clear_canvas();
    void fit_to_window();
    // The file the picture was read from: an export never replaces it.
    void set_stimulus_file(const QString& path) { stimulus_file_ = path; }
    void export_image();
    // "Arrange Labels": places the labels apart; the status line tells how
    // many still overlap when some found no free place.
    void arrange_labels();

    double current_scale() const { return current_scale_; }
    const QImage& current_img_disp() const { return current_img_disp_; }
    int orig_w() const { return img_orig_.width(); }
    int orig_h() const { return img_orig_.height(); }
    double media_w() const { return media_w_; }
    double media_h() const { return media_h_; }
    QGraphicsScene* scene() const { return scene_; }
    PreviewView* view() const { return view_; }
    PictureItem* bg_id() const { return picture_; }
    LabelOverlay& overlay() const { return *overlay_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* fit_button() const { return fit_button_; }
    QPushButton* arrange_button() const { return arrange_button_; }
    // "Show accuracy margins": shown only when the accuracy check runs; off at opening.
    QCheckBox* margins_box() const { return margins_box_; }
    // The toolbar's status line: empty, or how many labels an arrangement left overlapping.
    QLabel* status_line() const { return status_; }
    // With "key_frames" "all" and AOIs of several key frames: the slider under
    // the canvas and its caption; null otherwise.
    QSlider* key_frame_slider() const { return key_frame_slider_; }
    QLabel* key_frame_label() const { return key_frame_label_; }
    // The key frame drawn, from 0.
    std::size_t key_frame() const { return key_frame_; }

signals:
    // The picture and the overlay are drawn (once, on opening).
    void picture_shown();

private:
    QSize settled_available_area();
    void wait_for_maximise(int budget_ms);
    void draw_opening_picture();
    // The accuracy margins of the key frame shown, when the check runs.
    void compute_margins();

    AoiDocumentPtr data_;
    QImage img_orig_;
    QString stimulus_file_;
    QImage current_img_disp_;
    double media_w_ = 0;
    double media_h_ = 0;
    double current_scale_ = 1.0;

    QGraphicsScene* scene_;
    PreviewView* view_;
    PictureItem* picture_;
    QPushButton* export_button_;
    QPushButton* fit_button_;
    QPushButton* arrange_button_;
    QLabel* status_;
    QSlider* key_frame_slider_ = nullptr;
    QLabel* key_frame_label_ = nullptr;
    std::size_t key_frame_ = 0;
    QCheckBox* margins_box_;
    // The viewing geometry and the tracker's accuracy, taken when the window opens.
    ViewingGeometry viewing_;
    double accuracy_deg_ = 0;
    std::unique_ptr<LabelOverlay> overlay_;
};

}  // namespace qo
