/*
 * Reads the label font settings as one record, builds the label QFont, and chooses the colour an
 * AOI draws in for each colour mode.
 */
#include "preview_style.h"

#include "preview_geometry.h"
#include "settings_store.h"

namespace qo {

LabelFontSetting label_font_setting() {
    LabelFontSetting font;
    font.family = QString::fromStdString(setting(kLabelFontFamily));
    // The pad is derived from this clamped integer size, so size and pad always match.
    font.size = static_cast<int>(setting_clamped(kLabelFontSize));
    font.bold = label_font_bold(setting(kLabelFontWeight));
    font.pad = label_pad(font.size);
    return font;
}

QFont label_font(const QString& family, double point_size, bool bold) {
    QFont font(family);
    font.setPointSizeF(point_size);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

std::optional<QColor> aoi_own_colour(AoiColorMode mode, std::size_t index,
                                     const std::optional<QString>& color_member) {
    switch (mode) {
        case AoiColorMode::palette:
            // The index wraps at eight: the ninth drawn AOI (index 8) takes the first palette
            // colour again.
            return QColor::fromRgb(kOkabeIto[index % kOkabeIto.size()]);
        case AoiColorMode::file:
            if (color_member) {
                const QColor colour = resolve_colour(*color_member);
                // Colour text that does not parse leaves the AOI without an own colour, so it
                // falls back to the single colour.
                if (colour.isValid()) return colour;
            }
            return std::nullopt;
        case AoiColorMode::single:
            break;
    }
    return std::nullopt;
}

}  // namespace qo
