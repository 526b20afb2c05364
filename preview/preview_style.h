#pragma once
// Style values the canvas and the export share, read through one helper each so
// the two cannot drift apart.

#include <QColor>
#include <QFont>
#include <QString>
#include <array>
#include <cstddef>
#include <optional>

#include "setting_keys.h"

namespace qo {

// The label font settings, read together so a font size and its pad always match.
struct LabelFontSetting {
    QString family;
    int size = 10;  // within the row's limits: points on the canvas, pixels in the export
    bool bold = true;
    int pad = 4;  // label_pad(size)
};
LabelFontSetting label_font_setting();

// The font labels show on the canvas and in every export: `family` at
// `point_size` points, bold or regular. One place, so a figure keeps the
// preview's labels.
QFont label_font(const QString& family, double point_size, bool bold);

// Okabe and Ito's colour-blind-safe palette, taken in AOI order in "palette" mode.
inline constexpr std::array<QRgb, 8> kOkabeIto{0xE69F00, 0x56B4E9, 0x009E73, 0xF0E442,
                                               0x0072B2, 0xD55E00, 0xCC79A7, 0x000000};

// The colour an AOI draws its outline, fill, leader line and label border in, when
// it has one of its own: the palette entry for the `index`-th drawn AOI, or its
// "Color" member when that reads as colour text. None: the single colour, that is
// "aoi_line_color" for lines and fills, and no label border.
std::optional<QColor> aoi_own_colour(AoiColorMode mode, std::size_t index,
                                     const std::optional<QString>& color_member);

}  // namespace qo
