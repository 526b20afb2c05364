#pragma once
// Reading a drawn arrow back from pixels, whatever the style that drew it.

#include <QImage>
#include <vector>

namespace qo::test {

// Which way the arrow in `shown` points, against `bare`, the same place drawn
// without it: 1 up, -1 down, 0 no arrow. The pixels that differ are the arrow,
// and a triangle's ink is heaviest towards its base.
inline int arrow_direction(const QImage& shown, const QImage& bare) {
    std::vector<int> ink;  // per row, from the first that differs
    for (int y = 0; y < shown.height(); ++y) {
        int row = 0;
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != bare.pixel(x, y)) ++row;
        if (row > 0 || !ink.empty()) ink.push_back(row);
    }
    while (!ink.empty() && ink.back() == 0) ink.pop_back();
    int top = 0, bottom = 0;
    for (std::size_t i = 0; i < ink.size() / 2; ++i) {
        top += ink[i];
        bottom += ink[ink.size() - 1 - i];
    }
    return top < bottom ? 1 : top > bottom ? -1 : 0;
}

}  // namespace qo::test
