#pragma once
// Resampling the stimulus picture to its display size.

#include <QImage>
#include <QSize>

namespace qo {

// Lanczos-3 resampling (libvips) of an image to `size`, on premultiplied alpha
// so transparent edges do not bleed their hidden colour. Any input format is
// accepted; the result is Format_RGB32 for an input without alpha and
// Format_ARGB32 otherwise. Safe to call from any thread.
// Throws std::runtime_error if the resampling fails.
QImage lanczos_resize(const QImage& image, QSize size);

}  // namespace qo
