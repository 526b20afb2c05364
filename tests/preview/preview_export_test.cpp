#include "preview_export.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "environment_variable.h"
#include "overlay_scene.h"
#include "preview_geometry.h"
#include "preview_style.h"
#include "scratch_dir.h"
#include "settings_store.h"
#include "vector_render.h"

namespace qo {
namespace {

// Fonts need an application object; one per test process.
void ensure_gui_app() {
    static int argc = 1;
    static char name[] = "preview_core_tests";
    static char* argv[] = {name, nullptr};
    // ctest sets the platform; a direct run needs no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)app;
}

class ExportTest : public testing::Test {
protected:
    void SetUp() override { ensure_gui_app(); }
    test::ScratchDir dir;
};

ExportPolygon rect_points(double x1, double y1, double x2, double y2) {
    return {{{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}};
}

// A 100 x 100 opaque blue picture at the origin of a 200 x 100 canvas: the
// right half lies outside the picture. Polygons A and B overlap on 40..60,
// polygon C lies outside the picture.
ExportScene filled_scene() {
    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 200, 100);
    scene.picture = QImage(100, 100, QImage::Format_RGBA8888);
    scene.picture.fill(QColor(0, 0, 255));
    scene.polygons = {rect_points(10, 10, 60, 60), rect_points(40, 40, 90, 90),
                      rect_points(120, 10, 180, 60)};
    scene.aoi_color = "red";
    scene.aoi_width = 2;
    return scene;
}

QByteArray file_head(const QString& path, int n) {
    return QByteArray::fromStdString(
        test::read_file(path.toStdString()).substr(0, static_cast<std::size_t>(n)));
}

bool is_png_file(const QString& path) { return file_head(path, 8) == QByteArray("\x89PNG\r\n\x1a\n", 8); }
bool is_jpeg_file(const QString& path) { return file_head(path, 3) == QByteArray("\xff\xd8\xff", 3); }

void expect_colour(const QImage& image, QPoint at, QColor want, int tolerance = 1) {
    const QColor got = image.pixelColor(at);
    SCOPED_TRACE(testing::Message() << "at (" << at.x() << ", " << at.y() << ") got " << got.red() << ","
                                    << got.green() << "," << got.blue() << "," << got.alpha());
    EXPECT_NEAR(got.red(), want.red(), tolerance);
    EXPECT_NEAR(got.green(), want.green(), tolerance);
    EXPECT_NEAR(got.blue(), want.blue(), tolerance);
    EXPECT_NEAR(got.alpha(), want.alpha(), tolerance);
}

bool is_svg_file(const QString& path) { return file_head(path, 5) == "<?xml"; }
bool is_pdf_file(const QString& path) { return file_head(path, 5) == "%PDF-"; }

TEST_F(ExportTest, TheExtensionChoosesTheFormatAndAnyOtherGivesJpeg) {
    const std::pair<const char*, ExportFormat> cases[] = {
        {"out.png", ExportFormat::png},     {"out.PNG", ExportFormat::png},
        {"out.Png", ExportFormat::png},     {"out.jpg", ExportFormat::jpeg},
        {"out.jpeg", ExportFormat::jpeg},   {"out.bmp", ExportFormat::jpeg},
        {"out", ExportFormat::jpeg},        {"out.png.jpg", ExportFormat::jpeg},
        {".png", ExportFormat::jpeg},       {"dir.png/x", ExportFormat::jpeg},
        {"out.jpg.png", ExportFormat::png}, {"out.svg", ExportFormat::svg},
        {"out.SVG", ExportFormat::svg},     {"out.pdf", ExportFormat::pdf},
        {"out.Pdf", ExportFormat::pdf},     {"out.svgz", ExportFormat::jpeg},
        {"dir.pdf/x", ExportFormat::jpeg},
    };
    std::filesystem::create_directory(dir / "dir.png");
    std::filesystem::create_directory(dir / "dir.pdf");
    for (const auto& [name, format] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(export_format(name), format);
        export_to_file(filled_scene(), ExportStyle{}, name);
        EXPECT_EQ(is_png_file(name), format == ExportFormat::png);
        EXPECT_EQ(is_jpeg_file(name), format == ExportFormat::jpeg);
        EXPECT_EQ(is_svg_file(name), format == ExportFormat::svg);
        EXPECT_EQ(is_pdf_file(name), format == ExportFormat::pdf);
        if (format == ExportFormat::png || format == ExportFormat::jpeg) {
            EXPECT_EQ(QImage(name).size(), QSize(200, 100));
        }
    }
}

TEST_F(ExportTest, PngFillsAreTranslucentAndBuildUpOverOverlaps) {
    ExportScene scene = filled_scene();
    scene.polygons.push_back(rect_points(150, 30, 190, 90));  // overlaps C outside the picture
    save_export(render_export(scene, ExportStyle{}, true), "fills.png", true);
    const QImage out = QImage("fills.png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(200, 100));
    expect_colour(out, {20, 20}, QColor(128, 0, 127, 255));   // red at 128 over blue
    expect_colour(out, {50, 50}, QColor(192, 0, 63, 255));    // and once more on the overlap
    expect_colour(out, {95, 5}, QColor(0, 0, 255, 255));      // picture untouched
    expect_colour(out, {130, 20}, QColor(255, 0, 0, 128));    // over transparent
    expect_colour(out, {160, 40}, QColor(255, 0, 0, 192));    // two fills over transparent
    expect_colour(out, {195, 5}, QColor(0, 0, 0, 0));         // nothing drawn
    expect_colour(out, {10, 30}, QColor(255, 0, 0, 255), 0);  // outline, solid
}

// The per-polygon layer composite the direct drawing must equal.
QImage per_layer_reference(const ExportScene& scene) {
    const QSize size(static_cast<int>(scene.items_bounds.width()),
                     static_cast<int>(scene.items_bounds.height()));
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawImage(QPoint(0, 0), scene.picture);
    const QColor colour = resolve_colour(scene.aoi_color);
    for (const auto& aoi : scene.polygons) {
        const QPolygonF polygon(QList<QPointF>(aoi.points.begin(), aoi.points.end()));
        QImage layer(size, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter layer_painter(&layer);
        layer_painter.setPen(Qt::NoPen);
        layer_painter.setBrush(QColor(colour.red(), colour.green(), colour.blue(), 128));
        layer_painter.drawPolygon(polygon, Qt::OddEvenFill);
        layer_painter.end();
        painter.drawImage(QPoint(0, 0), layer);
        painter.setPen(QPen(colour, scene.aoi_width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(polygon);
    }
    return out;
}

TEST_F(ExportTest, DirectFillsEqualOneLayerPerPolygon) {
    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 160, 120);
    // A picture with every colour level and translucent corners, under three
    // fills that overlap once, twice and three times.
    scene.picture = QImage(160, 120, QImage::Format_RGBA8888);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            scene.picture.setPixelColor(x, y,
                                        QColor((x * 37) % 256, (y * 53) % 256, (x * y) % 256,
                                               x < 20 || y > 100 ? (x * 7 + y) % 256 : 255));
    scene.aoi_color = "#3c8dbc";
    scene.aoi_width = 3;
    scene.polygons = {rect_points(5, 5, 100, 90), ExportPolygon{{{40, 10}, {150, 60}, {60, 115}}},
                      rect_points(30, 30, 155, 110),
                      ExportPolygon{{{0, 0}, {159, 119}, {0, 119}, {159, 0}}}};  // self-crossing
    ExportStyle style;
    const QImage direct = render_export(scene, style, true).convertToFormat(QImage::Format_ARGB32);
    const QImage layered = per_layer_reference(scene).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(direct.size(), layered.size());
    int differing = 0;
    for (int y = 0; y < direct.height(); ++y)
        for (int x = 0; x < direct.width(); ++x)
            if (direct.pixel(x, y) != layered.pixel(x, y) && differing++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
    EXPECT_EQ(differing, 0);
}

TEST_F(ExportTest, JpegGetsOutlinesOnlyOnBlack) {
    ExportScene scene = filled_scene();
    scene.aoi_width = 4;
    // JPEG takes the picture's colour channels as they are, even where it is transparent.
    for (int y = 0; y < 12; ++y)
        for (int x = 88; x < 100; ++x) scene.picture.setPixelColor(x, y, QColor(200, 100, 50, 0));
    save_export(render_export(scene, ExportStyle{}, false), "fills.jpg", false);
    const QImage out = QImage("fills.jpg").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(200, 100));
    expect_colour(out, {25, 25}, QColor(0, 0, 255), 8);  // inside A: picture, no fill
    expect_colour(out, {50, 50}, QColor(0, 0, 255), 8);  // overlap: still the picture
    expect_colour(out, {150, 35}, QColor(0, 0, 0), 8);   // inside C: black, no fill
    expect_colour(out, {195, 95}, QColor(0, 0, 0), 8);   // outside the picture: black
    expect_colour(out, {94, 5}, QColor(200, 100, 50), 10);
    const QColor edge = out.pixelColor(120, 35);  // C's left outline
    EXPECT_GT(edge.red(), 180);
    EXPECT_LT(edge.blue(), 80);
}

TEST_F(ExportTest, PositionsAreShiftedByTheBoundsAndTruncated) {
    ExportScene scene;
    scene.items_bounds = QRectF(-20.5, -10.25, 120.9, 60.5);
    scene.picture = QImage(50, 50, QImage::Format_RGBA8888);
    scene.picture.fill(QColor(255, 0, 0));
    const QImage out = render_export(scene, ExportStyle{}, true).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(120, 60));
    expect_colour(out, {19, 15}, QColor(0, 0, 0, 0), 0);
    expect_colour(out, {20, 10}, QColor(255, 0, 0, 255), 0);
    expect_colour(out, {69, 59}, QColor(255, 0, 0, 255), 0);
    expect_colour(out, {70, 30}, QColor(0, 0, 0, 0), 0);
    expect_colour(out, {30, 9}, QColor(0, 0, 0, 0), 0);

    scene.items_bounds = QRectF(5, 5, 0.4, 0);
    EXPECT_EQ(render_export(scene, ExportStyle{}, false).size(), QSize(1, 1));
    // A label dragged absurdly far is refused, not allocated.
    scene.items_bounds = QRectF(0, 0, 40000, 30000);
    EXPECT_THROW(render_export(scene, ExportStyle{}, true), std::runtime_error);
}

struct Extent {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    void add(int x, int y) {
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x),
        bottom = std::max(bottom, y);
    }
    bool empty() const { return right < 0; }
};

// The label box (opaque pixels) and the text ink (pixels not of the box colour) of
// a label drawn alone on a transparent PNG.
std::pair<Extent, Extent> label_extents(const QImage& image, QRgb box_colour) {
    Extent box, ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            box.add(x, y);
            if (p != box_colour) ink.add(x, y);
        }
    return {box, ink};
}

TEST_F(ExportTest, LabelBoxIsTheCanvasBoxAroundTheTextWithThePad) {
    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 240, 100);
    scene.labels = {{QPointF(120, 50), "Quorrel AOI", std::nullopt}};
    ExportStyle style;
    style.pad = 6;
    style.font_family = "DejaVu Sans";
    style.font_size = 20;
    style.label_bg_color = "white";
    style.label_font_color = "black";
    const QImage out = render_export(scene, style, true).convertToFormat(QImage::Format_ARGB32);
    const auto [box, ink] = label_extents(out, qRgba(255, 255, 255, 255));
    ASSERT_FALSE(box.empty());
    ASSERT_FALSE(ink.empty());
    // The text's line, as the canvas measures it, centred, with the pad all round.
    const QRectF line = label_text_box(label_font("DejaVu Sans", 20, true), "Quorrel AOI");
    EXPECT_NEAR((box.left + box.right) / 2.0, 120, 1);
    EXPECT_NEAR((box.top + box.bottom) / 2.0, 50, 1);
    EXPECT_NEAR(box.right - box.left + 1, line.width() + 12, 1);
    EXPECT_NEAR(box.bottom - box.top + 1, line.height() + 12, 1);
    EXPECT_GE(ink.left - box.left, 6 - 1);
    EXPECT_GE(box.right - ink.right, 6 - 1);
    // 20-point text: the ink of capitals is about 20 pixels high.
    EXPECT_GE(ink.bottom - ink.top + 1, 17);
    EXPECT_LE(ink.bottom - ink.top + 1, 32);
    // The canvas's rounded corners leave the box's corner pixels out.
    EXPECT_EQ(qAlpha(out.pixel(box.left, box.top)), 0);
    EXPECT_EQ(qAlpha(out.pixel(box.right, box.bottom)), 0);
}

// "label_font_weight" reaches every format: bold glyphs carry more ink than
// regular ones in PNG, and SVG and PDF name the weight of their text's font.
TEST_F(ExportTest, LabelsTakeTheWeightInEveryFormat) {
    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 240, 60);
    scene.labels = {{QPointF(120, 30), "Weight AOI", std::nullopt}};
    ExportStyle style;
    style.font_family = "DejaVu Sans";
    style.font_size = 14;
    style.label_font_color = "black";
    const auto ink = [&scene, &style](bool bold) {
        style.bold = bold;
        const QImage out = render_export(scene, style, true).convertToFormat(QImage::Format_ARGB32);
        int dark = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                dark += qAlpha(out.pixel(x, y)) == 255 && qGray(out.pixel(x, y)) < 128;
        return dark;
    };
    const int regular = ink(false), bold = ink(true);
    EXPECT_GT(regular, 50);
    EXPECT_GT(bold, regular * 5 / 4) << "regular " << regular;

    for (const bool weight : {true, false}) {
        SCOPED_TRACE(weight ? "bold" : "regular");
        style.bold = weight;
        const QString svg = QString::fromUtf8(render_vector_export(scene, style, ExportFormat::svg));
        const QRegularExpression text_weight(R"re(<text[^>]*font-weight="(\d+)"[^>]*>\s*Weight AOI\s*<)re");
        const QRegularExpressionMatch match = text_weight.match(svg);
        ASSERT_TRUE(match.hasMatch()) << svg.toStdString();
        EXPECT_EQ(match.captured(1), weight ? "700" : "400");
        export_to_file(scene, style, "weight.pdf");
        QProcess fonts;
        fonts.start("pdffonts", {"weight.pdf"});
        ASSERT_TRUE(fonts.waitForFinished(-1));
        EXPECT_EQ(QString::fromUtf8(fonts.readAllStandardOutput()).contains("DejaVuSans-Bold"), weight);
    }
}

TEST_F(ExportTest, LabelBeyondThePictureWidensTheOutput) {
    for (const bool png : {true, false}) {
        SCOPED_TRACE(png ? "png" : "jpeg");
        ExportScene scene;
        scene.picture = QImage(100, 100, QImage::Format_RGBA8888);
        scene.picture.fill(QColor(0, 128, 0));
        // The preview's bounding box grows with the dragged label.
        scene.items_bounds = QRectF(0, 0, 180, 100);
        scene.labels = {{QPointF(150, 20), "Far", QLineF(50, 50, 150, 20)}};
        const QString path = png ? "wide.png" : "wide.jpg";
        save_export(render_export(scene, ExportStyle{}, png), path, png);
        const QImage out = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(out.size(), QSize(180, 100));
        expect_colour(out, {170, 90}, png ? QColor(0, 0, 0, 0) : QColor(0, 0, 0), png ? 0 : 6);
        expect_colour(out, {20, 90}, QColor(0, 128, 0), png ? 0 : 6);
        // The white label box lies beyond the picture's right edge.
        int white = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 101; x < 180; ++x) {
                const QColor c = out.pixelColor(x, y);
                white += c.red() > 240 && c.green() > 240 && c.blue() > 240;
            }
        EXPECT_GT(white, 100);
    }
}

TEST_F(ExportTest, LeaderLineRunsUnderItsLabelBox) {
    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 200, 100);
    // Empty text: the box is just the pad around the text position.
    scene.labels = {{QPointF(150, 50), "", QLineF(20, 50, 150, 50)}};
    ExportStyle style;
    style.line_width = 3;
    const QImage out = render_export(scene, style, true).convertToFormat(QImage::Format_ARGB32);
    expect_colour(out, {60, 50}, QColor(255, 0, 0, 255), 0);
    expect_colour(out, {60, 49}, QColor(255, 0, 0, 255), 0);
    expect_colour(out, {60, 51}, QColor(255, 0, 0, 255), 0);
    expect_colour(out, {60, 47}, QColor(0, 0, 0, 0), 0);
    expect_colour(out, {150, 50}, QColor(255, 255, 255, 255), 0);  // box over the line's end
    expect_colour(out, {160, 50}, QColor(0, 0, 0, 0), 0);

    // Widths below 1 still draw.
    style.line_width = -2;
    scene.aoi_width = 0;
    scene.polygons = {rect_points(10, 10, 40, 40)};
    const QImage thin = render_export(scene, style, false);
    expect_colour(thin, {60, 50}, QColor(255, 0, 0), 0);
    expect_colour(thin, {10, 25}, QColor(255, 0, 0), 0);
}

TEST_F(ExportTest, FontFamiliesMatchThroughTheSystemAndUnknownOnesStillExport) {
    EXPECT_EQ(QFontInfo(label_font("Arial", 12, true)).family(), "Liberation Sans");

    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 200, 60);
    scene.labels = {{QPointF(100, 30), "Fallback", std::nullopt}};
    ExportStyle style;
    style.font_family = "No Such Font 4711";
    style.font_size = 16;
    style.label_font_color = "not a colour";  // falls back to the default blue
    save_export(render_export(scene, style, true), "font.png", true);
    const QImage out = QImage("font.png").convertToFormat(QImage::Format_ARGB32);
    const auto [box, ink] = label_extents(out, qRgba(255, 255, 255, 255));
    ASSERT_FALSE(ink.empty());
    EXPECT_GT(ink.right - ink.left, 30);  // eight letters at 16 points
    bool blue = false;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = ink.left; x <= ink.right; ++x) blue = blue || out.pixel(x, y) == qRgb(0, 0, 255);
    EXPECT_TRUE(blue);
}

TEST_F(ExportTest, StyleIsReadFromTheSettingsAtCallTime) {
    reset_settings_to_defaults();
    ExportStyle style = export_style_from_settings();
    EXPECT_EQ(style.font_family, "Arial");
    EXPECT_EQ(style.font_size, 10);
    EXPECT_EQ(style.pad, 4);
    EXPECT_EQ(style.line_width, 2);
    EXPECT_EQ(style.label_bg_color, "white");
    EXPECT_EQ(style.label_font_color, "blue");

    set_setting("label_font_family", "DejaVu Serif");
    set_setting("label_font_size", 20);
    set_setting("line_width", 3);
    set_setting("label_bg_color", "#102030");
    style = export_style_from_settings();
    EXPECT_EQ(style.font_family, "DejaVu Serif");
    // The pad goes with the size read now.
    EXPECT_EQ(style.font_size, 20);
    EXPECT_EQ(style.pad, 9);
    EXPECT_EQ(style.line_width, 3);
    EXPECT_EQ(style.label_bg_color, "#102030");

    // Hand-edited values of the wrong kind read as the defaults, as on the canvas.
    set_setting("label_font_size", 12.7);
    set_setting("line_width", "3");
    style = export_style_from_settings();
    EXPECT_EQ(style.font_size, 10);
    EXPECT_EQ(style.line_width, 2);
    reset_settings_to_defaults();
}

TEST_F(ExportTest, AFailedSaveLeavesTheEarlierFileAlone) {
    test::write_file(dir / "earlier.png", "earlier export");
    std::filesystem::create_directory(dir / "folder.png");
    const QImage image = render_export(filled_scene(), ExportStyle{}, true);
    const std::pair<QImage, QString> failing[] = {
        {QImage(), "earlier.png"},          // the encoder fails mid-way
        {image, "folder.png"},              // the target is a folder
        {image, "no/such/folder/out.png"},  // nowhere to write
    };
    for (const auto& [picture, path] : failing) {
        SCOPED_TRACE(path.toStdString());
        try {
            save_export(picture, path, true);
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
    EXPECT_EQ(test::read_file(dir / "earlier.png"), "earlier export");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.png"));
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2);

    // A good save replaces it, and a name as long as a file name may be is written too.
    const QString longest = QString(251, u'x') + ".png";
    for (const QString& name : {QString("earlier.png"), longest}) {
        save_export(image, name, true);
        EXPECT_TRUE(is_png_file(name)) << name.size();
    }
}

// Fills, outlines in the single colour and in an AOI's own, a labelled leader
// line over the picture's edge, bounds shifted by fractions of a pixel.
ExportScene figure_scene() {
    ExportScene scene = filled_scene();
    scene.items_bounds = QRectF(-10.5, -5.25, 230, 115);
    scene.polygons[1].colour = QColor("#0072B2");
    scene.labels = {{QPointF(150, 22), "Far", QLineF(50, 50, 150, 22), QColor("#D55E00")},
                    {QPointF(45, 80), "Near AOI", std::nullopt}};
    return scene;
}

ExportStyle figure_style() {
    ExportStyle style;
    style.font_family = "DejaVu Sans";
    style.font_size = 14;
    style.pad = label_pad(14);
    return style;
}

TEST_F(ExportTest, SvgAndPdfDrawWhatThePngDraws) {
    const ExportScene scene = figure_scene();
    const QImage png = test::over_white(render_export(scene, figure_style(), true));
    for (const ExportFormat format : {ExportFormat::svg, ExportFormat::pdf}) {
        const QString path = format == ExportFormat::svg ? "figure.svg" : "figure.pdf";
        SCOPED_TRACE(path.toStdString());
        export_to_file(scene, figure_style(), path);
        const QByteArray bytes = QByteArray::fromStdString(test::read_file(path.toStdString()));
        const QImage drawn =
            format == ExportFormat::svg ? test::over_white(test::render_svg(bytes)) : test::render_pdf(path);
        ASSERT_EQ(drawn.size(), QSize(230, 115));
        // Edges, the bold glyphs' included, are smoothed in the vector drawings
        // and hard in the PNG; the rest agrees.
        EXPECT_LT(test::share_differing(drawn, png, 64), 0.05);
        for (const QPoint at : {QPoint(30, 30), QPoint(60, 60), QPoint(90, 97), QPoint(150, 50),
                                QPoint(100, 10), QPoint(215, 105), QPoint(81, 56)})
            expect_colour(drawn, at, png.pixelColor(at), 6);
    }
}

// A picture taller than JPEG allows (AOIs far outside a small stimulus) gets a
// message that says so, not the encoder's "Unknown error".
TEST_F(ExportTest, APictureBeyondJpegsLimitIsRefusedWithItsSize) {
    ExportScene scene;
    scene.picture = QImage(4, 4, QImage::Format_RGB32);
    scene.picture.fill(Qt::white);
    scene.items_bounds = QRectF(0, 0, 4, 70000);
    try {
        export_file_bytes(scene, figure_style(), "tall.jpg");
        ADD_FAILURE() << "a 4 x 70000 JPEG was written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "Image too large for JPEG (4 x 70000 pixels, at most 65500 on a side); PNG, SVG and PDF hold it");
    }
    EXPECT_FALSE(export_file_bytes(scene, figure_style(), "tall.png").isEmpty());
}

// A reproducible run dates its PDFs as its workbook; the document still reads.
TEST_F(ExportTest, PdfIsDatedBySourceDateEpochWhenSet) {
    const test::EnvironmentVariable epoch("SOURCE_DATE_EPOCH", "1700000000");
    export_to_file(figure_scene(), figure_style(), "dated.pdf");
    const std::string bytes = test::read_file("dated.pdf");
    EXPECT_NE(bytes.find("/CreationDate (D:20231114221320Z)"), std::string::npos);
    EXPECT_EQ(render_vector_export(figure_scene(), figure_style(), ExportFormat::pdf).toStdString(), bytes);
    EXPECT_EQ(test::render_pdf("dated.pdf").size(), QSize(230, 115));
}

TEST_F(ExportTest, SvgHoldsOutlinesAsPointsTextAsTextAndThePictureAsPng) {
    const ExportScene scene = figure_scene();
    const test::SvgContent svg =
        test::read_svg(render_vector_export(scene, figure_style(), ExportFormat::svg));
    ASSERT_TRUE(svg.well_formed);
    EXPECT_EQ(svg.view_box, "0 0 230 115");
    for (const ExportPolygon& polygon : scene.polygons) {
        std::vector<QPointF> shifted;
        for (const QPointF& p : polygon.points) shifted.push_back(p + QPointF(10.5, 5.25));
        EXPECT_TRUE(test::has_outline(svg.line_paths, shifted)) << shifted[0].x() << "," << shifted[0].y();
    }
    EXPECT_EQ(svg.texts, QStringList({"Far", "Near AOI"}));
    EXPECT_EQ(svg.images, QStringList({"100 x 100 data:image/png;base64"}));
}

TEST_F(ExportTest, VectorOutlinesJoinTheFirstCornerLikeTheOthers) {
    // Thick outlines, seen four times enlarged: each corner's outer square is
    // painted, the first corner's too.
    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 100, 100);
    scene.fill_enabled = false;
    scene.aoi_width = 8;
    scene.polygons = {rect_points(20, 20, 80, 80)};
    const QPoint corners[] = {{17, 17}, {82, 17}, {82, 82}, {17, 82}};
    for (const ExportFormat format : {ExportFormat::svg, ExportFormat::pdf}) {
        const QString path = format == ExportFormat::svg ? "corners.svg" : "corners.pdf";
        SCOPED_TRACE(path.toStdString());
        export_to_file(scene, ExportStyle{}, path);
        const QImage drawn = format == ExportFormat::svg
                                 ? test::over_white(test::render_svg_with_rsvg(path, 4))
                                 : test::render_pdf(path, 4 * 72);
        ASSERT_EQ(drawn.size(), QSize(400, 400));
        for (const QPoint corner : corners)
            expect_colour(drawn, corner * 4 + QPoint(1, 1), QColor(255, 0, 0), 2);
    }
    // Still the polygon's own points, closed.
    const test::SvgContent svg =
        test::read_svg(QByteArray::fromStdString(test::read_file(std::string("corners.svg"))));
    EXPECT_TRUE(test::has_outline(svg.line_paths, scene.polygons[0].points));
}

// WCAG 2 contrast ratio of two opaque colours.
double contrast_ratio(QColor a, QColor b) {
    const auto luminance = [](QColor c) {
        const auto linear = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool near_colour(QColor got, QColor want, int tolerance) {
    return std::abs(got.red() - want.red()) <= tolerance &&
           std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance;
}

TEST_F(ExportTest, LabelsOfColouredAoisKeepTheTextColourAndShowTheAoiColourAsABorder) {
    // A yellow AOI's label over a black picture, in every format.
    const QColor yellow(0xF0, 0xE4, 0x42);
    ExportScene scene;
    scene.items_bounds = QRectF(0, 0, 200, 80);
    scene.picture = QImage(200, 80, QImage::Format_RGB32);
    scene.picture.fill(Qt::black);
    scene.labels = {{QPointF(100, 40), "Photo", std::nullopt, yellow}};
    ExportStyle style = figure_style();
    style.font_size = 20;
    style.pad = label_pad(20);
    for (const char* name : {"label.png", "label.jpg", "label.svg", "label.pdf"}) {
        SCOPED_TRACE(name);
        export_to_file(scene, style, name);
        const ExportFormat format = export_format(name);
        const QImage out =
            format == ExportFormat::svg
                ? test::render_svg(QByteArray::fromStdString(test::read_file(std::string(name))))
            : format == ExportFormat::pdf ? test::render_pdf(name)
                                          : QImage(name).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(out.size(), QSize(200, 80));
        // JPEG's halved colour resolution pales a thin coloured line towards white.
        const int tolerance = format == ExportFormat::png ? 0 : format == ExportFormat::jpeg ? 80 : 48;
        // The box: everything not black on the row and column through its centre.
        // JPEG rings a little around edges.
        int left = 100, top = 40;
        while (left > 0 && !near_colour(out.pixelColor(left - 1, 40), Qt::black, 90)) --left;
        while (top > 0 && !near_colour(out.pixelColor(100, top - 1), Qt::black, 90)) --top;
        ASSERT_LT(left, 70);
        ASSERT_LT(top, 30);
        // Two pixels of the AOI's colour at the edge, then the box's own colour.
        // The edges need not fall on whole pixels: where a viewer smooths them,
        // or JPEG rings, the border spreads over three partly covered pixels.
        const bool crisp = format == ExportFormat::png;
        for (const auto& [from, step] :
             {std::pair{QPoint(left, 40), QPoint(1, 0)}, {QPoint(100, top), QPoint(0, 1)}}) {
            int run = 0, coloured = 0;
            for (QPoint at = from; run < 6 && !near_colour(out.pixelColor(at), Qt::white, tolerance);
                 at += step) {
                ++run;
                coloured += near_colour(out.pixelColor(at), yellow, tolerance + 16);
            }
            EXPECT_GE(run, 2) << from.x() << "," << from.y();
            EXPECT_LE(run, crisp ? 2 : 3) << from.x() << "," << from.y();
            EXPECT_GE(coloured, crisp ? 2 : 1) << from.x() << "," << from.y();
        }
        const QColor box = out.pixelColor(left + 4, 40);
        EXPECT_TRUE(near_colour(box, Qt::white, tolerance)) << box.name().toStdString();
        // The text's ink: the pixel in the text's middle that stands out most from the box.
        QColor ink = box;
        for (int y = 34; y <= 46; ++y)
            for (int x = 80; x <= 120; ++x)
                if (contrast_ratio(out.pixelColor(x, y), box) > contrast_ratio(ink, box))
                    ink = out.pixelColor(x, y);
        EXPECT_GE(contrast_ratio(ink, box), 4.5) << ink.name().toStdString();
        // label_font_color, blue (JPEG darkens thin coloured strokes).
        EXPECT_GT(ink.blue(), std::max(ink.red(), ink.green()) + 80) << ink.name().toStdString();
    }

    // Without a colour of its own the label has no border, as before.
    scene.labels[0].colour.reset();
    const QImage plain = render_export(scene, style, true).convertToFormat(QImage::Format_ARGB32);
    int left = 100;
    while (left > 0 && plain.pixelColor(left - 1, 40) != QColor(Qt::black)) --left;
    EXPECT_EQ(plain.pixelColor(left, 40), QColor(Qt::white));
}

TEST_F(ExportTest, AoiOwnColoursPaintOutlineFillLeaderAndLabelBorder) {
    const ExportScene scene = figure_scene();
    const QImage out = render_export(scene, figure_style(), true).convertToFormat(QImage::Format_ARGB32);
    const QPoint shift(10, 5);
    expect_colour(out, shift + QPoint(120, 50), QColor(255, 0, 0, 255), 0);   // C's outline: single colour
    expect_colour(out, shift + QPoint(90, 60), QColor(0, 114, 178, 255), 0);  // B's own outline
    expect_colour(out, shift + QPoint(85, 55), QColor(0, 57, 216, 255), 1);   // B's fill over blue
    expect_colour(out, shift + QPoint(100, 35), QColor(213, 94, 0, 255), 0);  // "Far"'s leader line
    const auto ink = [&out](QRect area, QColor colour) {
        int found = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) found += out.pixelColor(x, y) == colour;
        return found;
    };
    // Every text in label_font_color; "Far"'s box bordered in its AOI's colour.
    EXPECT_GT(ink(QRect(shift + QPoint(135, 12), QSize(30, 20)), QColor(0, 0, 255)), 5);
    EXPECT_GT(ink(QRect(shift + QPoint(10, 70), QSize(70, 20)), QColor(0, 0, 255)), 5);
    EXPECT_GT(ink(QRect(shift + QPoint(120, 5), QSize(60, 35)), QColor(213, 94, 0)), 40);
}

TEST_F(ExportTest, AtOriginalSizeThePictureIsWholeAndLabelsKeepTheirProportions) {
    // A 100 x 80 display of a 200 x 160 picture; a label dragged 40 pixels past its right edge.
    ExportScene display;
    display.picture = QImage(100, 80, QImage::Format_ARGB32);
    display.picture.fill(QColor(0, 128, 0));
    display.items_bounds = QRectF(-1, 0, 160.5, 80);
    display.polygons = {rect_points(10, 10, 50, 40)};
    display.labels = {{QPointF(130, 20), "AOI", QLineF(30, 25, 130, 20)}};
    QImage original(200, 160, QImage::Format_ARGB32);
    original.fill(QColor(0, 0, 128));

    const ExportScene scene =
        scene_at_original_size(display, original, 0.5, {{{20.25, 20}, {100, 20}, {100, 80}, {20, 80}}});
    EXPECT_EQ(scene.picture.size(), QSize(200, 160));
    EXPECT_EQ(scene.picture_pos, QPointF(0, 0));
    EXPECT_EQ(scene.items_bounds, QRectF(-2, 0, 321, 160));
    EXPECT_EQ(scene.polygons[0].points[0], QPointF(20.25, 20));
    EXPECT_EQ(scene.labels[0].text_pos, QPointF(260, 40));
    EXPECT_EQ(*scene.labels[0].leader_line, QLineF(60, 50, 260, 40));
    EXPECT_DOUBLE_EQ(scene.size_scale, 2);
    // Nothing beyond the picture: exactly its own size, though the display was truncated.
    display.labels.clear();
    display.items_bounds = QRectF(0, 0, 100, 80);
    EXPECT_EQ(scene_at_original_size(display, QImage(201, 161, QImage::Format_ARGB32), 100.0 / 201, {})
                  .items_bounds,
              QRectF(0, 0, 201, 161));

    // Twice the font, pad and widths: the label box is twice as tall, the outline twice as thick.
    const auto box_height = [](const QImage& image, int x) {
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) == QColor(Qt::white)) (first < 0 ? first : last) = y, last = y;
        return last - first + 1;
    };
    ExportScene labelled = display;
    labelled.labels = {{QPointF(50, 60), "Wide label", std::nullopt}};
    const QImage at_display =
        render_export(labelled, figure_style(), true).convertToFormat(QImage::Format_ARGB32);
    const QImage at_original =
        render_export(scene_at_original_size(labelled, original, 0.5, {}), figure_style(), true)
            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(at_original.size(), QSize(200, 160));
    EXPECT_NEAR(box_height(at_original, 100), 2 * box_height(at_display, 50), 2);
    int outline = 0;
    for (int x = 0; x < 40; ++x) outline += at_original.pixelColor(x, 50) == QColor(Qt::red);
    EXPECT_EQ(outline, 4);
}

}  // namespace
}  // namespace qo
