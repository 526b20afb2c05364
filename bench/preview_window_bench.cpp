// Preview window figures: opening a 6000 x 4000 PNG with 50 AOIs through
// "Preview AOI" (decode, Lanczos resample, overlay) to the picture drawn, beside
// Pillow's open + convert("RGBA") + LANCZOS resize of the same file to the same
// size and beside decoding alone; the peak memory of opening 8000 x 6000; one
// label drag step on canvases of 20, 200 and 2,000 labels.
//
// The screen is 1924 x 1411 (a 3.3x reduction of 6000 x 4000); set
// QO_BENCH_SCREEN=804x604 for the smallest window (9.5x).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench_range.h"
#include "preview_aoi.h"
#include "preview_geometry.h"
#include "preview_window.h"
#include "settings_store.h"
#include "shared_state.h"
#include "stimulus_image.h"

namespace {

QTemporaryDir& work_dir() {
    static QTemporaryDir dir;
    return dir;
}

std::string work_path(const QString& name) { return work_dir().filePath(name).toStdString(); }

// Gradients, shapes and grain, so the PNG decoder works as on a photograph; an
// (opaque) alpha channel, as exported stimuli often carry.
void write_stimulus(const QString& name, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(30, 60, 110));
    gradient.setColorAt(1, QColor(200, 180, 120));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator rng(17);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 300; ++i) {
        painter.setBrush(QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
        painter.drawEllipse(QRectF(rng.bounded(size.width()), rng.bounded(size.height()),
                                   30 + rng.bounded(500), 30 + rng.bounded(400)));
    }
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = static_cast<int>(rng.bounded(7)) - 3;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                           std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
    image.save(work_dir().filePath(name), "png");
}

// `count` square AOIs on a grid over a `size` stimulus named `image`.
void register_document(const std::string& name, const QString& image, QSize size, int count) {
    std::string json = "{\"Aois\": [";
    const int columns = 20;
    const double cell_w = size.width() / double(columns);
    const double cell_h = size.height() / double((count + columns - 1) / columns);
    for (int i = 0; i < count; ++i) {
        const double x = (i % columns) * cell_w, y = (i / columns) * cell_h;
        const auto vertex = [](double vx, double vy) {
            return "{\"X\": " + std::to_string(vx) + ", \"Y\": " + std::to_string(vy) + "}";
        };
        json += (i ? ", " : "") + std::string("{\"Name\": \"AOI ") + std::to_string(i) +
                "\", \"KeyFrames\": [{\"Vertices\": [" + vertex(x + 5, y + 5) + ", " +
                vertex(x + cell_w - 5, y + 5) + ", " + vertex(x + cell_w - 5, y + cell_h - 5) + ", " +
                vertex(x + 5, y + cell_h - 5) + "]}]}";
    }
    json += "], \"Media\": {\"File\": \"" + work_path(image) +
            "\", \"Width\": " + std::to_string(size.width()) +
            ", \"Height\": " + std::to_string(size.height()) + "}}";
    qo::register_preview_document(
        name, std::make_shared<qo::AoiDocument>(json, work_path(QString::fromStdString(name))));
}

QWidget& main_window() {
    static QWidget window;
    return window;
}

// "Preview AOI", then the event loop until the picture is drawn.
qo::PreviewWindow* open_preview(const std::string& name) {
    qo::preview_aoi(&main_window(), QString::fromStdString(name));
    const auto windows = main_window().findChildren<qo::PreviewWindow*>();
    if (windows.isEmpty()) return nullptr;
    QPointer<qo::PreviewWindow> window = windows.back();
    while (window && !window->picture_ready()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return window;
}

// Pillow's open + convert("RGBA") + one LANCZOS resize of `image` to `size`, in
// seconds, timed inside the interpreter (its start-up left out); -1 on failure.
double pillow_opening_seconds(const std::string& image, QSize size) {
    QProcess pillow;
    pillow.start("/usr/bin/python3",
                 {QStringLiteral(QO_BENCH_DIR "/pillow_resize.py"), QString::fromStdString(image),
                  QString::fromStdString(work_path("pillow.png")), QString::number(size.width()),
                  QString::number(size.height()), "1"});
    if (!pillow.waitForFinished(600000) || pillow.exitCode() != 0) return -1;
    const QStringList times = QString::fromUtf8(pillow.readAllStandardOutput()).split(' ');
    return times.size() < 2 ? -1 : times[0].toDouble() + times[1].toDouble();
}

// The resident set's high-water mark, or its current size, in MiB.
double rss_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}

void BM_OpenPreview6000x4000With50Aois(benchmark::State& state) {
    static const bool ready = [] {
        write_stimulus("stimulus.png", QSize(6000, 4000));
        register_document("open.aois", "stimulus.png", QSize(6000, 4000), 50);
        return true;
    }();
    (void)ready;
    for (auto _ : state) {
        QElapsedTimer opening;
        opening.start();
        qo::PreviewWindow* window = open_preview("open.aois");
        const double opening_s = opening.nsecsElapsed() / 1e9;
        if (!window) {
            state.SkipWithError("the preview did not open");
            break;
        }
        state.PauseTiming();
        const QSize shown = window->current_img_disp().size();
        delete window;
        // Side by side, in the same iteration: Pillow, then our decoding alone.
        const double pillow_s = pillow_opening_seconds(work_path("stimulus.png"), shown);
        QElapsedTimer decoding;
        decoding.start();
        benchmark::DoNotOptimize(qo::load_stimulus_image(QString::fromStdString(work_path("stimulus.png"))));
        const double decode_s = decoding.nsecsElapsed() / 1e9;
        state.counters["reduction"] = 6000.0 / shown.width();
        state.counters["opening_s"] = opening_s;
        state.counters["pillow_s"] = pillow_s;
        state.counters["vs_pillow"] = opening_s / pillow_s;
        state.counters["decode_only_s"] = decode_s;
        state.counters["vs_decode_only"] = opening_s / decode_s;
        state.ResumeTiming();
    }
}

// Peak memory of opening an 8000 x 6000 stimulus, against its decoded size.
void BM_OpenPreview8000x6000PeakMemory(benchmark::State& state) {
    static const bool ready = [] {
        write_stimulus("big.png", QSize(8000, 6000));
        register_document("big.aois", "big.png", QSize(8000, 6000), 50);
        return true;
    }();
    (void)ready;
    const double decoded_mib = 8000.0 * 6000 * 4 / (1024 * 1024);
    for (auto _ : state) {
        // Reset the high-water mark, so writing the stimulus does not count.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = rss_mib("VmRSS:");
        qo::PreviewWindow* window = open_preview("big.aois");
        if (!window) {
            state.SkipWithError("the preview did not open");
            break;
        }
        const double peak = rss_mib("VmHWM:") - before;
        state.PauseTiming();
        delete window;
        state.counters["peak_mib"] = peak;
        state.counters["decoded_mib"] = decoded_mib;
        state.counters["peak_vs_decoded"] = peak / decoded_mib;
        state.ResumeTiming();
    }
}

// The window's share of opening: the same preview from an already decoded image
// (resample, window, overlay), without the PNG decoding.
void BM_OpenWindowFromDecodedImage(benchmark::State& state) {
    static const bool ready = [] {
        write_stimulus("stimulus.png", QSize(6000, 4000));
        register_document("open.aois", "stimulus.png", QSize(6000, 4000), 50);
        return true;
    }();
    (void)ready;
    const QImage image = qo::load_stimulus_image(QString::fromStdString(work_path("stimulus.png")));
    const auto document = qo::find_preview_document("open.aois");
    for (auto _ : state) {
        auto* window = new qo::PreviewWindow(&main_window(), "open.aois", document, image);
        window->open();
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
}

// One pointer motion over a dragged label, delivered to the view as the window
// system would, and the repaint it causes.
void BM_DragStep(benchmark::State& state) {
    const int labels = static_cast<int>(state.range(0));
    const std::string name = "drag" + std::to_string(labels) + ".aois";
    const QSize size(1840, 1227);
    static const bool ready = [] {
        write_stimulus("canvas.png", QSize(1840, 1227));
        return true;
    }();
    (void)ready;
    register_document(name, "canvas.png", size, labels);
    qo::PreviewWindow* window = open_preview(name);
    if (!window) return state.SkipWithError("the preview did not open");
    QWidget* viewport = window->view()->viewport();
    const QPoint start = window->view()->mapFromScene(window->overlay().label_data()[0]->centroid);
    QMouseEvent press(QEvent::MouseButtonPress, start, viewport->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    int step = 0;
    for (auto _ : state) {
        const QPoint at = start + QPoint(40 + (step++ % 2) * 3, 30);
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        if (state.range(1)) QCoreApplication::processEvents();
    }
    state.counters["labels"] = labels;
    delete window;
}

BENCHMARK(BM_OpenPreview6000x4000With50Aois)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(qo::bench::add_range)
    ->UseRealTime();
BENCHMARK(BM_OpenPreview8000x6000PeakMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->Apply(qo::bench::add_range)
    ->UseRealTime();
BENCHMARK(BM_OpenWindowFromDecodedImage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(qo::bench::add_range)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_DragStep)
    ->ArgsProduct({{20, 200, 2000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Apply(qo::bench::add_range)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Offscreen, on a screen whose maximised window is 1920 x 1407: an
    // available area of 1840 x 1227, as on a common desktop.
    int screen_w = 1924, screen_h = 1411;
    if (const QByteArray screen = qgetenv("QO_BENCH_SCREEN"); !screen.isEmpty())
        std::sscanf(screen.constData(), "%dx%d", &screen_w, &screen_h);
    const std::string config = work_path("screen.json");
    std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": )" << screen_w
                          << R"(, "height": )" << screen_h << R"(, "logicalDpiX": 96, "logicalDpiY": 96}]})";
    static char name[] = "preview_window_bench";
    static char platform_flag[] = "-platform";
    std::string platform = "offscreen:configfile=" + config;
    int qt_argc = 3;
    char* qt_argv[] = {name, platform_flag, platform.data(), nullptr};
    QApplication app(qt_argc, qt_argv);
    qo::reset_settings_to_defaults();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qo::clear_preview_documents();
    return 0;
}
