// "Arrange Labels": the layout of 50 to 800 labels, crowded in an 800 x 600
// picture, with room for all of them and with more than fits.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "label_layout.h"

namespace {

// `count` labels of 40..100 x 18 pixels with anchors scattered in a `spread`
// square in the picture's middle; a fixed seed keeps every run the same.
std::vector<qo::LayoutLabel> crowd(int count, double spread) {
    std::mt19937 random(4711);
    std::uniform_real_distribution<double> position(-spread / 2, spread / 2);
    std::uniform_int_distribution<int> width(40, 100);
    std::vector<qo::LayoutLabel> labels;
    for (int i = 0; i < count; ++i)
        labels.push_back(
            {QPointF(400 + position(random), 300 + position(random)), QSizeF(width(random), 18)});
    return labels;
}

void arrange(benchmark::State& state, double spread) {
    const std::vector<qo::LayoutLabel> labels = crowd(static_cast<int>(state.range(0)), spread);
    int overlapping = 0;
    for (auto _ : state) {
        const qo::LabelLayout layout = qo::arrange_labels(labels, QRectF(0, 0, 800, 600));
        overlapping = layout.overlapping;
        benchmark::DoNotOptimize(layout.centres.data());
    }
    state.counters["still_overlapping"] = overlapping;
}

// Anchors within 300 x 300 pixels: crowded, but the picture has room for all.
void BM_ArrangeLabels(benchmark::State& state) { arrange(state, 300); }
// Every anchor within 40 x 40 pixels: labels spread out over the picture.
void BM_ArrangeLabelsOnOneSpot(benchmark::State& state) { arrange(state, 40); }

}  // namespace

BENCHMARK(BM_ArrangeLabels)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrangeLabelsOnOneSpot)->Arg(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
