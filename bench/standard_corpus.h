#pragma once
// The benchmarks' standard corpus: 2,000 files x 20 AOIs x 12 vertices on a
// 1920 x 1080 stimulus, float coordinates, pretty-printed (about 58 MB),
// written to a temporary folder and removed afterwards.
//
// Its vertices are scattered over the whole stimulus, so nearly every AOI
// crosses itself and overlaps all the others: the hardest case for coverage.
// The "drawn" variant has the same sizes with AOIs as people draw them:
// simple 12-gons around a centre, inside the stimulus, some of them overlapping.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "number_text.h"

namespace qo::bench {

constexpr int kCorpusFiles = 2000;
constexpr int kCorpusAoisPerFile = 20;
constexpr int kCorpusVerticesPerAoi = 12;

enum class CorpusShape { scattered, drawn };

inline std::string corpus_indent(int level) { return std::string(static_cast<std::size_t>(level) * 2, ' '); }

inline std::string corpus_file(std::mt19937_64& random, int file_index, CorpusShape shape) {
    std::uniform_real_distribution<double> x_coordinate(0.0, 1920.0);
    std::uniform_real_distribution<double> y_coordinate(0.0, 1080.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto indent = corpus_indent;
    std::string out = "{\n";
    out += indent(1) + "\"Version\": 2,\n";
    out += indent(1) + "\"Aois\": [\n";
    for (int a = 0; a < kCorpusAoisPerFile; ++a) {
        out += indent(2) + "{\n";
        out += indent(3) + "\"Name\": \"AOI " + std::to_string(a + 1) + "\",\n";
        out += indent(3) + "\"Color\": \"#ff0000\",\n";
        out += indent(3) + "\"KeyFrames\": [\n";
        out += indent(4) + "{\n";
        out += indent(5) + "\"Seconds\": 0.0,\n";
        out += indent(5) + "\"Visible\": true,\n";
        out += indent(5) + "\"Vertices\": [\n";
        // Drawn only for the drawn variant, so the standard corpus stays what it was.
        double cx = 0.0, cy = 0.0, rx = 0.0, ry = 0.0;
        if (shape == CorpusShape::drawn) {  // inside the stimulus, as AOIs mostly are
            rx = 40.0 + 160.0 * unit(random);
            ry = 40.0 + 160.0 * unit(random);
            cx = 1.15 * rx + (1920.0 - 2.3 * rx) * unit(random);
            cy = 1.15 * ry + (1080.0 - 2.3 * ry) * unit(random);
        }
        for (int v = 0; v < kCorpusVerticesPerAoi; ++v) {
            double x = 0.0, y = 0.0;
            if (shape == CorpusShape::scattered) {
                x = x_coordinate(random);
                y = y_coordinate(random);
            } else {
                const double angle = v * 6.283185307179586 / kCorpusVerticesPerAoi;
                const double wobble = 0.85 + 0.3 * unit(random);
                x = cx + rx * wobble * std::cos(angle);
                y = cy + ry * wobble * std::sin(angle);
            }
            out += indent(6) + "{\n";
            out += indent(7) + "\"X\": " + qo::number_text(x) + ",\n";
            out += indent(7) + "\"Y\": " + qo::number_text(y) + "\n";
            out += indent(6) + (v + 1 < kCorpusVerticesPerAoi ? "},\n" : "}\n");
        }
        out += indent(5) + "]\n";
        out += indent(4) + "}\n";
        out += indent(3) + "]\n";
        out += indent(2) + (a + 1 < kCorpusAoisPerFile ? "},\n" : "}\n");
    }
    out += indent(1) + "],\n";
    out += indent(1) + "\"Media\": {\n";
    out += indent(2) + "\"File\": \"stimulus_" + std::to_string(file_index) + ".png\",\n";
    out += indent(2) + "\"Width\": 1920,\n";
    out += indent(2) + "\"Height\": 1080\n";
    out += indent(1) + "}\n";
    out += "}\n";
    return out;
}

struct Corpus {
    std::filesystem::path folder;
    std::vector<std::string> paths;
    std::size_t bytes = 0;

    explicit Corpus(CorpusShape shape = CorpusShape::scattered) {
        folder = std::filesystem::temp_directory_path() /
                 ("qo-bench-corpus-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        std::mt19937_64 random(42);
        for (int f = 0; f < kCorpusFiles; ++f) {
            const std::string content = corpus_file(random, f, shape);
            const auto path = folder / ("recording_" + std::to_string(f) + ".aois");
            std::ofstream(path, std::ios::binary) << content;
            paths.push_back(path.string());
            bytes += content.size();
        }
    }
    ~Corpus() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    Corpus(const Corpus&) = delete;
    Corpus& operator=(const Corpus&) = delete;
};

}  // namespace qo::bench
