#include "stimulus_image.h"

#include <QImageReader>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace qo {

namespace {

// Decoded images may take up to this much memory. Qt's default (128 MB)
// refuses ordinary 8000 x 6000 stimuli; this still refuses absurd headers.
constexpr int kAllocationLimitMb = 1024;

// A reader set up for a stimulus, its header already checked.
void open_stimulus_reader(QImageReader& reader) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QImageReader::allocationLimit() < kAllocationLimitMb)
            QImageReader::setAllocationLimit(kAllocationLimitMb);
    });
    // Trust the bytes, not the name: a PNG saved as ".jpg" still opens. The
    // stored pixel grid is the AOI coordinate space, so EXIF rotation is not applied.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() &&
        static_cast<double>(size.width()) * size.height() * 4 > kAllocationLimitMb * 1024.0 * 1024.0)
        throw std::runtime_error(
            QString("Image too large (%1 x %2 pixels)").arg(size.width()).arg(size.height()).toStdString());
}

// Whoever names the image (the AOI file, the file dialog, a caller) may name
// anything: a pipe would block the reader until a writer comes and a device may
// never end. Only plain files (or links to them) are opened; a missing one is
// left to the reader's own message.
void require_plain_file(const QString& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path.toStdString(), error);
    if (!error && status.type() != std::filesystem::file_type::regular)
        throw std::runtime_error("Not a regular file");
}

}  // namespace

void check_stimulus_image(const QString& path) {
    require_plain_file(path);
    QImageReader reader(path);
    open_stimulus_reader(reader);
    if (!reader.canRead()) throw std::runtime_error(reader.errorString().toStdString());
}

QImage load_stimulus_image(const QString& path) {
    require_plain_file(path);
    QImageReader reader(path);
    open_stimulus_reader(reader);
    QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    // PNG and JPEG decode straight to RGB32/ARGB32; only palette, grey and
    // 16-bit decodes need a conversion pass.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) throw std::runtime_error("Not enough memory to convert the image");
    return image;
}

}  // namespace qo
