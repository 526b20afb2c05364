#include "preview_geometry.h"
#include "preview_resample.h"
#include "stimulus_image.h"

#include <gtest/gtest.h>

#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "fifo_guard.h"
#include "scratch_dir.h"

namespace qo {
namespace {

TEST(FitGeometry, ScalesAndDisplaySizes) {
    struct Case {
        int window_w, window_h, orig_w, orig_h;
        double initial, fit;
        QSize display;  // at the initial scale
    };
    const Case cases[] = {
        // 720 x 420 available: min(0.8, 0.6).
        {800, 600, 900, 700, 0.6, 0.6, {540, 420}},
        // The available area never drops below 600 x 400, so such images stay unscaled.
        {300, 200, 600, 400, 1.0, 1.0, {600, 400}},
        {800, 600, 120, 80, 1.0, 1.0, {120, 80}},
        // Only the height exceeds the area.
        {1000, 600, 500, 840, 0.5, 0.5, {250, 420}},
        // A large window: fitting never enlarges past the image's own size.
        {2000, 1500, 1000, 800, 1.0, 1.0, {1000, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.orig_w << "x" << c.orig_h << " in " << c.window_w << "x" << c.window_h);
        const QSize area = available_area(c.window_w, c.window_h);
        EXPECT_DOUBLE_EQ(initial_scale(c.orig_w, c.orig_h, area), c.initial);
        EXPECT_DOUBLE_EQ(fit_scale(c.orig_w, c.orig_h, area), c.fit);
        EXPECT_EQ(display_size(c.orig_w, c.orig_h, initial_scale(c.orig_w, c.orig_h, area)), c.display);
    }
    EXPECT_EQ(available_area(800, 600), QSize(720, 420));
    // A sliver of an image still gets a one-pixel-wide picture.
    EXPECT_EQ(display_size(1, 5000, 0.1), QSize(1, 500));
}

TEST(FitGeometry, LabelPad) {
    const std::pair<double, int> cases[] = {{0, 3}, {6, 3}, {8, 3}, {9, 4}, {10, 4}, {20, 9}, {-5, 3}};
    for (const auto& [size, pad] : cases) EXPECT_EQ(label_pad(size), pad) << "size " << size;
}

TEST(RoundedShapes, TwelvePointsInOrder) {
    // Box (10, 20, 50, 40) with pad 2 gives the outer rectangle (8, 18, 52, 42).
    const auto points = rounded_rect_points(10, 20, 50, 40, 2, 5);
    const std::array<QPointF, 12> expected = {
        QPointF(13, 18), QPointF(47, 18), QPointF(52, 18), QPointF(52, 23), QPointF(52, 37), QPointF(52, 42),
        QPointF(47, 42), QPointF(13, 42), QPointF(8, 42),  QPointF(8, 37),  QPointF(8, 23),  QPointF(8, 18)};
    EXPECT_EQ(points, expected);
    // Pad 0 takes the rectangle as given.
    EXPECT_EQ(rounded_rect_points(8, 18, 52, 42, 0, 5), expected);
}

TEST(RoundedShapes, SmoothedPathRoundsTheCornersAndKeepsTheSides) {
    const auto corners = rounded_rect_points(0, 0, 100, 60, 0, 5);
    const QPainterPath path = smoothed_polygon_path({corners.begin(), corners.end()});
    // Straight runs on the sides are inside; the sharp corners are cut off.
    EXPECT_TRUE(path.contains(QPointF(50, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(99.5, 30)));
    EXPECT_TRUE(path.contains(QPointF(50, 30)));
    EXPECT_FALSE(path.contains(QPointF(0.5, 0.5)));
    EXPECT_FALSE(path.contains(QPointF(99.5, 59.5)));
    const QRectF bounds = path.boundingRect();
    EXPECT_NEAR(bounds.left(), 0, 1e-9);
    EXPECT_NEAR(bounds.right(), 100, 1e-9);
    EXPECT_NEAR(bounds.bottom(), 60, 1e-9);
    // The curve around a corner passes through the midpoint of the corner's
    // quadratic: 1/4 start + 1/2 control + 1/4 end.
    // Here the corner (0, 0) runs from (0, 2.5) to (2.5, 0), the midpoints of its edges.
    const QPointF corner_mid = 0.25 * QPointF(0, 2.5) + 0.5 * QPointF(0, 0) + 0.25 * QPointF(2.5, 0);
    EXPECT_TRUE(path.contains(corner_mid + QPointF(0.05, 0.05)));
    EXPECT_FALSE(path.contains(corner_mid - QPointF(0.05, 0.05)));
    EXPECT_TRUE(smoothed_polygon_path({}).isEmpty());
}

TEST(ColourText, NamesAndHexResolveTheSameEverywhere) {
    const std::pair<const char*, QColor> valid[] = {
        {"red", QColor(255, 0, 0)},      {"white", QColor(255, 255, 255)},      {"blue", QColor(0, 0, 255)},
        {"#1a2B3c", QColor(26, 43, 60)}, {"Light Blue", QColor(173, 216, 230)}, {"navy", QColor(0, 0, 128)},
    };
    for (const auto& [text, colour] : valid) {
        const QColor resolved = resolve_colour(text);
        EXPECT_TRUE(resolved.isValid()) << text;
        EXPECT_EQ(resolved.rgba(), colour.rgba()) << text;
    }
    for (const char* text : {"", "notacolour", "#12345", "#1234567", "#12345g", "#ff000080", "transparent"})
        EXPECT_FALSE(resolve_colour(text).isValid()) << text;
    EXPECT_EQ(resolve_colour_or("bogus", Qt::green).rgba(), QColor(Qt::green).rgba());
}

// An image with distinct opaque colours in its corners.
QImage quadrant_image(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 100, 50));
    QPainter painter(&image);
    painter.fillRect(QRect(w / 2, 0, w - w / 2, h / 2), QColor(0, 0, 255));
    painter.fillRect(QRect(0, h / 2, w / 2, h - h / 2), QColor(0, 255, 0));
    return image;
}

TEST(StimulusImage, DecodesEveryFormatToRgba) {
    test::ScratchDir dir;
    const QImage source = quadrant_image(40, 30);
    for (const char* format : {"png", "jpg", "bmp", "gif"}) {
        SCOPED_TRACE(format);
        // The toolkit writes no GIF, so that one is a fixture of the same picture.
        QString path = QString("stimulus.%1").arg(format);
        if (QByteArray(format) == "gif")
            path = QO_FIXTURES_DIR "/preview/quadrants.gif";
        else
            ASSERT_TRUE(source.save(path, format));
        const QImage loaded = load_stimulus_image(path);
        EXPECT_TRUE(loaded.format() == QImage::Format_RGB32 || loaded.format() == QImage::Format_ARGB32)
            << loaded.format();
        ASSERT_EQ(loaded.size(), QSize(40, 30));
        const int tolerance = QByteArray(format) == "jpg" ? 12 : 0;
        for (const QPoint p : {QPoint(5, 5), QPoint(35, 5), QPoint(5, 25)}) {
            const QColor got = loaded.pixelColor(p);
            const QColor want = source.pixelColor(p);
            EXPECT_NEAR(got.red(), want.red(), tolerance);
            EXPECT_NEAR(got.green(), want.green(), tolerance);
            EXPECT_NEAR(got.blue(), want.blue(), tolerance);
            EXPECT_EQ(got.alpha(), 255);
        }
    }
}

TEST(StimulusImage, ContentDecidesTheFormat) {
    test::ScratchDir dir;
    ASSERT_TRUE(quadrant_image(40, 30).save("really_a_png.jpg", "png"));
    const QImage loaded = load_stimulus_image("really_a_png.jpg");
    EXPECT_EQ(loaded.pixelColor(35, 5), QColor(0, 0, 255));
}

TEST(StimulusImage, LargeStimuliOpen) {
    test::ScratchDir dir;
    // 8000 x 6000 is over the toolkit's default allocation limit.
    QImage big(8000, 6000, QImage::Format_RGB32);
    big.fill(QColor(10, 20, 30));
    // JPEG keeps the fixture quick to write; the limit is the same for every format.
    ASSERT_TRUE(big.save("big.jpg", "jpg", 50));
    big = QImage();
    const QImage loaded = load_stimulus_image("big.jpg");
    EXPECT_EQ(loaded.size(), QSize(8000, 6000));
    const QColor corner = loaded.pixelColor(7999, 5999);
    EXPECT_NEAR(corner.red(), 10, 3);
    EXPECT_NEAR(corner.blue(), 30, 3);
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims the given size, with a stub of pixel data.
std::string png_header(std::uint32_t width, std::uint32_t height) {
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto chunk = [&be32](const std::string& type_and_data) {
        return be32(static_cast<std::uint32_t>(type_and_data.size() - 4)) + type_and_data +
               be32(crc32(type_and_data));
    };
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5)) +
           chunk(std::string("IDAT\x78\x9c\x03\x00", 8)) + chunk("IEND");
}

TEST(StimulusImage, FailuresThrowWithAReason) {
    test::ScratchDir dir;
    test::write_file(dir / "garbage.png", "this is not an image");
    test::write_file(dir / "huge.png", png_header(100000, 100000));
    for (const char* path : {"missing.png", "garbage.png", "huge.png"}) {
        try {
            load_stimulus_image(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_STRNE(e.what(), "") << path;
        }
    }
    try {
        load_stimulus_image("huge.png");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Image too large (100000 x 100000 pixels)");
    }
    // The file dialog (or a caller) may name any path as the image: a pipe or a
    // device is refused before it is opened, so it can never hold the window up.
    const test::FifoGuard pipe(dir / "pipe.png");
    const QString pipe_path = QString::fromStdString(pipe.path().string());
    for (const QString& path : {pipe_path, QStringLiteral("/dev/zero"), QStringLiteral(".")}) {
        for (const bool header_only : {true, false}) {
            try {
                if (header_only)
                    check_stimulus_image(path);
                else
                    load_stimulus_image(path);
                ADD_FAILURE() << path.toStdString() << " opened";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Not a regular file") << path.toStdString();
            }
        }
    }
    EXPECT_FALSE(pipe.opened());
}

TEST(LanczosResize, KeepsFlatColourAndExactSize) {
    QImage flat(300, 200, QImage::Format_RGBA8888);
    flat.fill(QColor(200, 100, 50));
    for (const QSize size : {QSize(97, 61), QSize(299, 1), QSize(450, 300)}) {
        const QImage out = lanczos_resize(flat, size);
        EXPECT_EQ(out.size(), size);
        EXPECT_EQ(out.format(), QImage::Format_ARGB32);
        for (const QPoint p : {QPoint(0, 0), QPoint(size.width() / 2, 0), QPoint(size.width() - 1, 0)})
            EXPECT_EQ(out.pixelColor(p), QColor(200, 100, 50)) << size.width() << "x" << size.height();
    }
}

TEST(LanczosResize, SharpensLikeLanczosAndKeepsPositions) {
    // A vertical step edge: Lanczos overshoots next to the edge (a box or
    // bilinear filter never does) and keeps the edge in the middle.
    QImage edge(400, 40, QImage::Format_RGBA8888);
    edge.fill(QColor(50, 50, 50));
    QPainter(&edge).fillRect(QRect(200, 0, 200, 40), QColor(200, 200, 200));
    const QImage out = lanczos_resize(edge, QSize(100, 10));
    int darkest = 255, brightest = 0;
    for (int x = 0; x < 100; ++x) {
        darkest = std::min(darkest, out.pixelColor(x, 5).red());
        brightest = std::max(brightest, out.pixelColor(x, 5).red());
    }
    EXPECT_LT(darkest, 50);
    EXPECT_GT(brightest, 200);
    EXPECT_EQ(out.pixelColor(10, 5).red(), 50);
    EXPECT_EQ(out.pixelColor(90, 5).red(), 200);
    EXPECT_NEAR(out.pixelColor(49, 5).red() + out.pixelColor(50, 5).red(), 250, 6);
}

TEST(LanczosResize, TransparentPixelsDoNotBleedTheirHiddenColour) {
    // Left half opaque red, right half fully transparent but holding green.
    QImage image(200, 20, QImage::Format_RGBA8888);
    image.fill(QColor(0, 255, 0, 0));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 0, 100, 20), QColor(255, 0, 0, 255));
    painter.end();
    const QImage out = lanczos_resize(image, QSize(50, 5));
    for (int x = 0; x < 50; ++x) {
        const QColor c = out.pixelColor(x, 2);
        if (c.alpha() < 8) continue;  // colour of nearly invisible pixels is rounding noise
        EXPECT_LE(c.green(), 2) << "x " << x << " alpha " << c.alpha();
        EXPECT_GE(c.red(), 240) << "x " << x;
    }
    EXPECT_EQ(out.pixelColor(10, 2).alpha(), 255);
    EXPECT_EQ(out.pixelColor(40, 2).alpha(), 0);

    // Half-transparent black beside half-transparent white: the ringing next to
    // the edge must saturate at white, not wrap around to a dark colour.
    QImage translucent(200, 20, QImage::Format_RGBA8888);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            translucent.setPixelColor(x, y, x < 100 ? QColor(0, 0, 0, 128) : QColor(255, 255, 255, 128));
    const QImage rung = lanczos_resize(translucent, QSize(50, 5));
    for (int x = 26; x < 50; ++x) EXPECT_GE(rung.pixelColor(x, 2).red(), 240) << "x " << x;
}

double psnr_db(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i) {
            const double d = double(x.constScanLine(row)[i]) - y.constScanLine(row)[i];
            sum += d * d;
        }
    const double mse = sum / (double(x.width()) * x.height() * 4);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(LanczosResize, EveryReductionStaysWithin40dBOfPillowsLanczos) {
    // Shapes, fine stripes and grain over a gradient, with a translucent band.
    test::ScratchDir dir;
    QImage image(1900, 1300, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1900, 1300);
    gradient.setColorAt(0, QColor(30, 60, 110));
    gradient.setColorAt(1, QColor(200, 180, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor((i * 53) % 256, (i * 97) % 256, (i * 31) % 256));
        painter.drawEllipse(
            QRectF((i * 331) % 1800, (i * 197) % 1200, 40 + (i * 7) % 300, 30 + (i * 11) % 200));
    }
    for (int x = 0; x < 400; x += 3) painter.drawLine(x, 900, x, 1250);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 100, 1900, 120), QColor(250, 20, 20, 90));
    painter.end();
    std::uint32_t seed = 4711;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29) - 4;
            const QRgb p = line[x];
            line[x] = qRgba(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                            std::clamp(qBlue(p) + grain, 0, 255), qAlpha(p));
        }
    }
    ASSERT_TRUE(image.save("source.png", "png"));
    const QImage source = load_stimulus_image("source.png");
    // Below and past the first box shrink, to a residual past the 8-bit limit.
    for (const double reduction : {3.3, 5.9, 6.1, 9.5, 24.0, 90.0}) {
        SCOPED_TRACE(reduction);
        const QSize size(int(1900 / reduction), int(1300 / reduction));
        const std::string command =
            "/usr/bin/python3 " QO_SOURCE_DIR "/bench/pillow_resize.py source.png pillow.png " +
            std::to_string(size.width()) + " " + std::to_string(size.height()) + " 1 > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const QImage pillow("pillow.png");
        ASSERT_EQ(pillow.size(), size);
        EXPECT_GE(psnr_db(lanczos_resize(source, size), pillow), 40.0);
    }
}

}  // namespace
}  // namespace qo
