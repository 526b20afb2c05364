// libvips comes first: its glib headers use `signals`, which Qt defines as a macro.
#include <vips/vips8>

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "preview_resample.h"

namespace qo {

namespace {

// Strong reductions first average k x k blocks and leave Lanczos the residual
// reduction, which keeps 9.5x as fast as 3.3x. k stays within the square root
// of the reduction and leaves a residual of at least 3, so the result keeps
// within 40 dB of a single full-width Lanczos pass.
int box_shrink_factor(double reduction) {
    return std::max(1, std::min(static_cast<int>(reduction / 3.0), static_cast<int>(std::sqrt(reduction))));
}

// Above this reduction factor the 8-bit kernel weights lose precision.
constexpr double kFixedPointShrinkLimit = 8.0;

void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quorrel-ostrelle") != 0) throw std::runtime_error(vips_error_buffer());
        // Every resize works on a fresh image; caching results would only pin
        // large buffers in memory.
        vips_cache_set_max(0);
    });
}

// The four bytes of a pixel are resampled as independent bands, so their order
// does not matter; alpha is the last byte of Qt's 32-bit layouts on the
// little-endian machines this runs on.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "alpha is assumed to be the fourth byte of a pixel");

bool fully_opaque(const QImage& rgba) {
    // AND the pixels of each line two at a time, no early exit per pixel, which
    // keeps the scan of a large stimulus to a few milliseconds.
    std::uint64_t alpha_mask = 0;
    auto* mask_bytes = reinterpret_cast<uchar*>(&alpha_mask);
    mask_bytes[3] = mask_bytes[7] = 0xff;
    const int width = rgba.width();
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* line = rgba.constScanLine(y);
        std::uint64_t all = ~std::uint64_t{0};
        for (int x = 0; x + 1 < width; x += 2) {
            std::uint64_t pair;
            std::memcpy(&pair, line + 4 * x, sizeof pair);
            all &= pair;
        }
        if ((all & alpha_mask) != alpha_mask) return false;
        if (width % 2 && line[4 * (width - 1) + 3] != 255) return false;
    }
    return true;
}

}  // namespace

QImage lanczos_resize(const QImage& image, QSize size) {
    if (image.isNull() || size.isEmpty()) throw std::runtime_error("Cannot resize an empty image");
    ensure_vips();

    const bool has_alpha = image.hasAlphaChannel();
    const QImage::Format layout = has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage source = image.format() == layout ? image : image.convertToFormat(layout);
    // Like Pillow, resample premultiplied colour so fully transparent pixels
    // contribute nothing; opaque images skip the two conversions.
    const bool premultiply = has_alpha && !fully_opaque(source);
    if (premultiply) source.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) throw std::runtime_error("Not enough memory to resize the image");
    if (source.bytesPerLine() != source.width() * 4) source = source.copy();

    try {
        vips::VImage in = vips::VImage::new_from_memory(
            const_cast<uchar*>(source.constBits()), static_cast<size_t>(source.sizeInBytes()), source.width(),
            source.height(), 4, VIPS_FORMAT_UCHAR);
        const double hshrink = static_cast<double>(source.width()) / size.width();
        const double vshrink = static_cast<double>(source.height()) / size.height();
        vips::VImage out;
        if (hshrink >= 1.0 && vshrink >= 1.0) {
            const int box_h = box_shrink_factor(hshrink), box_v = box_shrink_factor(vshrink);
            vips::VImage shrunk = box_h > 1 || box_v > 1 ? in.shrink(box_h, box_v) : in;
            const double residual_h = static_cast<double>(shrunk.width()) / size.width();
            const double residual_v = static_cast<double>(shrunk.height()) / size.height();
            // reduce's 8-bit path sums fixed-point weights, which drift once a
            // kernel spans hundreds of pixels (a flat 200 reads back as 188 at
            // 1/200): such residuals, on an already shrunk image, run in float.
            const bool precise = std::max(residual_h, residual_v) > kFixedPointShrinkLimit;
            vips::VImage source_bands = precise ? shrunk.cast(VIPS_FORMAT_FLOAT) : shrunk;
            out = source_bands.reduce(residual_h, residual_v,
                                      vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
            if (precise) out = out.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
        } else {
            out = in.resize(
                1.0 / hshrink,
                vips::VImage::option()->set("vscale", 1.0 / vshrink)->set("kernel", VIPS_KERNEL_LANCZOS3));
        }
        if (out.width() != size.width() || out.height() != size.height())
            out = out.embed(0, 0, size.width(), size.height(),
                            vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);

        size_t bytes = 0;
        void* data = out.write_to_memory(&bytes);
        if (data == nullptr || bytes != static_cast<size_t>(size.width()) * size.height() * 4) {
            g_free(data);
            throw std::runtime_error("Resampling produced no image");
        }
        QImage result(static_cast<uchar*>(data), size.width(), size.height(), size.width() * 4,
                      premultiply ? QImage::Format_ARGB32_Premultiplied : layout, g_free, data);
        return premultiply ? result.convertToFormat(QImage::Format_ARGB32) : result;
    } catch (const vips::VError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace qo
