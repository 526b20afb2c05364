#pragma once
// Decoding the stimulus image a preview shows.

#include <QImage>
#include <QString>

namespace qo {

// Decodes a stimulus image (PNG, JPEG, BMP, GIF: the first frame) to 8-bit
// RGBA in Qt's native 32-bit layout: Format_ARGB32 (not premultiplied), or
// Format_RGB32 for an image without alpha. Keeping the decoder's own layout
// saves a full conversion pass (about 0.2 s at 6000 x 4000) and draws fastest.
// Images up to 16384 x 16384 pixels
// (1 GiB decoded) are allowed; anything larger is refused before decoding.
// Throws std::runtime_error whose what() is the reason, e.g. "File not found".
QImage load_stimulus_image(const QString& path);
// What load_stimulus_image finds from the file's header alone (a missing file,
// an unknown format, a size over the limit), thrown the same way; the pixel
// data is not decoded, so a truncated file passes.
void check_stimulus_image(const QString& path);

}  // namespace qo
