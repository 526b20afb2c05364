// Preview core figures: decoding a 6000 x 4000 stimulus, its Lanczos resampling
// to 1840 x 1227 (time, and PSNR against Pillow's LANCZOS), the opening path
// (decode + resample), and the export of an annotated 1840 x 1227 preview.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "bench_range.h"
#include "preview_export.h"
#include "preview_geometry.h"
#include "preview_resample.h"
#include "stimulus_image.h"

namespace {

// Source size of the stimulus; BM_LanczosResize divides its width by the target width for the
// reduction counter, e.g. 6000 / 1840 ≈ 3.26 and 6000 / 631 ≈ 9.5.
constexpr QSize kStimulus(6000, 4000);
constexpr QSize kDisplay(1840, 1227);

// A function-local static, so the temporary folder is created on first use and removed with its
// contents at process exit; the stimulus, the Pillow reference and the exported files all live in
// it.
QTemporaryDir& work_dir() {
    static QTemporaryDir dir;
    return dir;
}
QString stimulus_path() { return work_dir().filePath("stimulus.png"); }

// A photo-like stimulus: gradients, shapes with sharp and soft edges, text,
// fine stripes and a little grain, so both the decoder and the resampler work
// as on real pictures.
void write_stimulus() {
    QImage image(kStimulus, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kStimulus.width(), kStimulus.height());
    gradient.setColorAt(0, QColor(30, 60, 110));
    gradient.setColorAt(0.5, QColor(200, 180, 120));
    gradient.setColorAt(1, QColor(40, 120, 60));
    painter.fillRect(image.rect(), gradient);
    // The fixed seed draws the same shapes, text and grain on every run, so timings and PSNR
    // values from different runs describe the same picture.
    QRandomGenerator rng(4711);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 400; ++i) {
        const QColor colour(rng.bounded(256), rng.bounded(256), rng.bounded(256), 120 + rng.bounded(136));
        const QRectF r(rng.bounded(kStimulus.width()), rng.bounded(kStimulus.height()), 20 + rng.bounded(600),
                       20 + rng.bounded(400));
        painter.setPen(QPen(colour.darker(), 1 + rng.bounded(6)));
        painter.setBrush(colour);
        // Odd indices draw antialiased ellipses (soft edges), even ones rectangles (sharp edges),
        // 200 of each.
        if (i % 2)
            painter.drawEllipse(r);
        else
            painter.drawRect(r);
    }
    painter.setPen(Qt::black);
    QFont font("DejaVu Sans");
    font.setPixelSize(48);
    painter.setFont(font);
    for (int i = 0; i < 60; ++i)
        painter.drawText(rng.bounded(kStimulus.width()), rng.bounded(kStimulus.height()),
                         "Stimulus text 0123456789");
    for (int x = 0; x < 800; x += 3) painter.drawLine(x, 3000, x, 3800);
    painter.end();
    // Grain is added after painting: bounded(9) - 4 shifts every channel by -4..4, clamped to
    // 0..255; qRgb also sets alpha to 255, so the saved picture is opaque.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = static_cast<int>(rng.bounded(9)) - 4;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                           std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
    // Written once from main before any benchmark runs; stimulus(), the decode benchmarks and the
    // Pillow script all read this file.
    QImageWriter(stimulus_path(), "png").write(image);
}

// Decoded on the first call and then shared by the resize, PSNR and export benchmarks, so that
// decoding never enters their timings; write_stimulus must have run before.
const QImage& stimulus() {
    static const QImage image = qo::load_stimulus_image(stimulus_path());
    return image;
}

// Both images are converted to RGBA8888 so they compare byte by byte, alpha included; images of
// different sizes give 0. The mean squared error spans width x height x 4 bytes, and identical
// images return 99 instead of infinity; an MSE of 1 gives 10 x log10(65025) ≈ 48.1 dB.
double psnr(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    if (x.size() != y.size()) return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) {
            const double d = static_cast<double>(p[i]) - q[i];
            sum += d * d;
        }
    }
    const double mse = sum / (static_cast<double>(x.width()) * x.height() * 4);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Resizes with Pillow once per size and reports its times; the PSNR compares
// against its output.
double psnr_against_pillow(QSize display) {
    // Keyed by display width, so the Pillow process runs once per size even though every
    // repetition of BM_LanczosResize asks again.
    static std::map<int, double> values;
    if (const auto known = values.find(display.width()); known != values.end()) return known->second;
    const QString reference = work_dir().filePath("pillow.png");
    QProcess pillow;
    pillow.start("/usr/bin/python3",
                 {QStringLiteral(QO_BENCH_DIR "/pillow_resize.py"), stimulus_path(), reference,
                  QString::number(display.width()), QString::number(display.height()), "3"});
    // Waits up to five minutes; on failure -1 is cached and becomes the psnr_db counter, so a
    // missing Python or Pillow is shown but does not stop the run.
    if (!pillow.waitForFinished(300000) || pillow.exitCode() != 0) {
        std::fprintf(stderr, "Pillow reference failed: %s\n", pillow.readAllStandardError().constData());
        return values[display.width()] = -1.0;
    }
    std::fprintf(stderr, "Pillow to %d x %d: open+convert, then LANCZOS resize times (s): %s",
                 display.width(), display.height(), pillow.readAllStandardOutput().constData());
    // Pillow's output in pillow.png is the reference that our Lanczos result is measured against.
    return values[display.width()] = psnr(qo::lanczos_resize(stimulus(), display), QImage(reference));
}

void BM_DecodeStimulusPng(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qo::load_stimulus_image(stimulus_path()));
}

// To 1840 x 1227 (3.3x) and to 631 x 421 (9.5x): the time must not step up
// with the reduction.
void BM_LanczosResize(benchmark::State& state) {
    const QImage& image = stimulus();
    const QSize display(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(qo::lanczos_resize(image, display));
    state.counters["reduction"] = static_cast<double>(kStimulus.width()) / display.width();
    // Set after the timed loop, so neither the Pillow process nor the PSNR computation is counted
    // in the resize time.
    state.counters["psnr_db"] = psnr_against_pillow(display);
}

void BM_OpeningPath(benchmark::State& state) {
    for (auto _ : state) {
        const QImage image = qo::load_stimulus_image(stimulus_path());
        // Scale and display size are derived from the decoded picture inside the loop, as on
        // opening, so their cost is part of the timed path.
        const double scale = qo::initial_scale(image.width(), image.height(), qo::available_area(1920, 1407));
        benchmark::DoNotOptimize(
            qo::lanczos_resize(image, qo::display_size(image.width(), image.height(), scale)));
    }
}

qo::ExportScene annotated_scene() {
    qo::ExportScene scene;
    scene.picture = qo::lanczos_resize(stimulus(), kDisplay);
    // Bounds 60 px wider than the picture, so the render must also cover a label lying outside it.
    scene.items_bounds = QRectF(0, 0, kDisplay.width() + 60, kDisplay.height());  // one label dragged out
    QRandomGenerator rng(42);
    // Fifty octagons with a random radius of 40..159 per vertex; centres stay at least 100 px from
    // each edge.
    for (int i = 0; i < 50; ++i) {
        const double cx = 100 + rng.bounded(kDisplay.width() - 200);
        const double cy = 100 + rng.bounded(kDisplay.height() - 200);
        std::vector<QPointF> points;
        for (int k = 0; k < 8; ++k) {
            const double angle = k * M_PI / 4;
            const double radius = 40 + rng.bounded(120);
            points.emplace_back(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
        }
        scene.polygons.push_back({points});
        std::optional<QLineF> line;
        QPointF at(cx, cy);
        // Every third label (i = 0, 3, …, 48, seventeen in all) moves 40 px right and 30 px up,
        // with a leader line back to its centre.
        if (i % 3 == 0) {
            at += QPointF(40, -30);
            line = QLineF(QPointF(cx, cy), at);
        }
        scene.labels.push_back({at, QString("AOI %1 region").arg(i + 1), line});
    }
    return scene;
}

void BM_ExportRender(benchmark::State& state) {
    // The scene, including its resampled picture, is built before the loop, so only rendering is
    // timed.
    const qo::ExportScene scene = annotated_scene();
    for (auto _ : state) benchmark::DoNotOptimize(qo::render_export(scene, qo::ExportStyle{}, true));
}

void BM_ExportRenderAndSavePng(benchmark::State& state) {
    const qo::ExportScene scene = annotated_scene();
    const QString path = work_dir().filePath("export.png");
    for (auto _ : state) qo::save_export(qo::render_export(scene, qo::ExportStyle{}, true), path, true);
}

void BM_ExportRenderAndSaveJpeg(benchmark::State& state) {
    const qo::ExportScene scene = annotated_scene();
    const QString path = work_dir().filePath("export.jpg");
    for (auto _ : state) qo::save_export(qo::render_export(scene, qo::ExportStyle{}, false), path, false);
}

// One iteration per repetition and five repetitions give five single timings, which add_range
// extends with min and max; wall time and whole-process CPU time are both reported.
void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(5)
        ->Apply(qo::bench::add_range)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

BENCHMARK(BM_DecodeStimulusPng)->Apply(configure);
BENCHMARK(BM_LanczosResize)->Args({1840, 1227})->Args({631, 421})->Apply(configure);
BENCHMARK(BM_OpeningPath)->Apply(configure);
BENCHMARK(BM_ExportRender)->Apply(configure);
BENCHMARK(BM_ExportRenderAndSavePng)->Apply(configure);
BENCHMARK(BM_ExportRenderAndSaveJpeg)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
    // Falls back to the offscreen platform only when the user chose none, so the benchmark runs
    // without a display; the text drawn in write_stimulus needs the QGuiApplication.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The stimulus is written before benchmark initialisation, so it exists for every benchmark
    // and its cost never appears in any figure.
    write_stimulus();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
