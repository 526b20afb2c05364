#include "preview_aoi.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "aoi_document.h"
#include "overlay_scene.h"
#include "preview_window.h"
#include "prompts.h"
#include "shared_state.h"
#include "stimulus_image.h"

namespace qo {

namespace {

void open_preview(QWidget* main_window, const QString& name) {
    const AoiDocumentPtr document = find_preview_document(name.toStdString());
    if (!document) {
        prompts().error(main_window, "Error", "No preview data available for the selected file.");
        return;
    }

    QString image_path = find_stimulus(*document);
    if (image_path.isEmpty()) {
        // Used for this window only, never stored.
        image_path = prompts().open_file(main_window, "Select Image File for Preview",
                                         {{"Image Files", "*.png;*.jpg;*.jpeg;*.bmp;*.gif"}});
        if (image_path.isEmpty()) {
            prompts().error(main_window, "Error", "No image file selected.");
            return;
        }
    }

    // The header is read now, so a missing, unknown or oversized file opens no window.
    try {
        check_stimulus_image(image_path);
    } catch (const std::exception& e) {
        prompts().error(main_window, "Error",
                        QString("Could not load image: %1").arg(QString::fromUtf8(e.what())));
        return;
    }

    // The pixels decode on a worker while the window maps and maximises.
    QFuture<PreviewWindow::Decoded> decoding = QtConcurrent::run([image_path] {
        try {
            return PreviewWindow::Decoded{load_stimulus_image(image_path), {}};
        } catch (const std::exception& e) {
            return PreviewWindow::Decoded{{}, QString::fromUtf8(e.what())};
        }
    });
    auto* window = new PreviewWindow(main_window, name, document);
    window->set_stimulus_file(image_path);
    QPointer<QWidget> parent = main_window;
    window->open_while_decoding(std::move(decoding),
                                [parent](const QString& error) { prompts().error(parent, "Error", error); });
}

}  // namespace

void preview_aoi(QWidget* main_window, const std::optional<QString>& selected_file_name) {
    if (!selected_file_name) {
        prompts().warning(main_window, "No selection", "Please select a file from the list to preview.");
        return;
    }
    // The edge of the user action: nothing unexpected escapes into the event loop.
    try {
        open_preview(main_window, *selected_file_name);
    } catch (const std::exception& e) {
        prompts().error(main_window, "Error", QString::fromUtf8(e.what()));
    }
}

}  // namespace qo
